#pragma once

// The lock that serializes plug-in operations on one owner (a track or a fixed bus). The
// plug-in registry keeps one per owner and hands out shared references; the mixer holds the
// gates of the nodes it mixes so that one survives as long as the node does.

#include <memory>
#include <mutex>

namespace daw::mixer {

struct OperationGate {
  std::mutex mutex;
};

using SharedOperationGate = std::shared_ptr<OperationGate>;

}  // namespace daw::mixer

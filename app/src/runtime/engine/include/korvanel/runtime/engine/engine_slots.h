#pragma once

// The two records the engine thread publishes and everyone else reads: the latest transport
// snapshot and the shared process timeline. The handle owns them; the thread gets shared
// references at start. Each has its own lock and nobody holds both.

#include <memory>
#include <optional>

#include "daw/audio_api/process_timeline.h"
#include "daw/core/poison_mutex.h"
#include "daw/transport/transport_snapshot.h"

namespace korvanel::runtime {

using TransportSnapshotSlot = daw::PoisonMutex<std::optional<daw::transport::TransportSnapshot>>;
using SharedTimelineSlot = daw::PoisonMutex<std::shared_ptr<const daw::ProcessTimeline>>;

inline std::shared_ptr<TransportSnapshotSlot> make_transport_snapshot_slot() {
  return std::make_shared<TransportSnapshotSlot>("transport snapshot",
                                                 daw::transport::TransportSnapshot{});
}

inline std::shared_ptr<SharedTimelineSlot> make_shared_timeline_slot() {
  return std::make_shared<SharedTimelineSlot>("shared timeline",
                                              std::make_shared<const daw::ProcessTimeline>());
}

}  // namespace korvanel::runtime

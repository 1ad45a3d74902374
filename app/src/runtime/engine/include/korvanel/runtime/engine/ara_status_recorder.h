#pragma once

// The ARA bridge registry as the engine's status recorder: an attach confirms or fails the
// runtime, a failed re-attach ends it as failed, the engine's stop ends it in order.

#include <memory>

#include "korvanel/ara/bridge_registry.h"
#include "korvanel/runtime/engine/engine_event_hub.h"

namespace korvanel::runtime {

class RegistryAraStatusRecorder final : public AraStatusRecorder {
 public:
  explicit RegistryAraStatusRecorder(std::shared_ptr<ara::AraBridgeRuntimeRegistry> registry)
      : registry_(std::move(registry)) {}

  std::optional<protocol::AraBridgeStatus> record_status(
      AraStatusUpdate update) override;

 private:
  std::shared_ptr<ara::AraBridgeRuntimeRegistry> registry_;
};

}  // namespace korvanel::runtime

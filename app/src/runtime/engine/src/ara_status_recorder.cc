/*
 * Turns an ARA status update into a change in the registry and returns the bridge status that
 * change gives. An attach confirms or fails the runtime. A reattach carrying a message ends it as
 * failed. An engine stop ends it orderly. Without a registry, nothing is recorded.
 */
#include "korvanel/runtime/engine/ara_status_recorder.h"

#include <utility>

namespace korvanel::runtime {

std::optional<protocol::AraBridgeStatus> RegistryAraStatusRecorder::record_status(
    AraStatusUpdate update) {
  if (!registry_) return std::nullopt;
  switch (update.kind) {
    case AraStatusKind::Attach:
      if (!update.message) return registry_->runtime_confirmed(update.key);
      return registry_->runtime_failed(update.key, std::move(*update.message));
    case AraStatusKind::Reattach:
      // A runtime that follows the new timeline stays as it was.
      if (!update.message) return std::nullopt;
      return registry_->end_runtime(update.key, ara::AraRuntimeEnd::Failed,
                                    std::move(update.message));
    case AraStatusKind::EngineStopped:
      return registry_->end_runtime(update.key, ara::AraRuntimeEnd::Orderly,
                                    std::move(update.message));
  }
  // Reached only for a kind outside the switch's three cases.
  return std::nullopt;
}

}  // namespace korvanel::runtime

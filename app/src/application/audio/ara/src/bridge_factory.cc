/*
 * Creates ARA bridges that stop after instantiation, and maps any creation result to the binding
 * status shown on the page. UnavailableAraBridgeFactory instantiates the plug-in and reports it as
 * lacking ARA support. ara_bridge_creation_status checks, in order, instantiation failure, the
 * creation kind, a missing control handle and the archive outcome, and the first problem found
 * becomes the degraded status.
 */
#include "korvanel/ara/bridge_factory.h"

#include <utility>

namespace korvanel::ara {

AraBridgeCreation UnavailableAraBridgeFactory::create(const AraBridgeRequest& request) {
  auto instance = instantiate_(request.plugin_identifier);
  if (!instance) return AraBridgeInstantiationFailed{instance.error().message};
  AraBridgeCreated created;
  created.kind = AraBridgeKind::AraUnsupported;
  created.message = std::string(kAraBridgeUnavailable);
  created.instance = std::move(instance).value();
  // 2 when the request carried an archive to restore, 1 otherwise. This is only read for
  // BridgeCreated results, so with AraUnsupported it never decides the status.
  created.archive_outcome = request.archive_restore ? 2 : 1;
  return created;
}

AraBridgeStatus ara_bridge_creation_status(const AraBridgePlanEntry& plan,
                                           const AraBridgeCreation& creation) {
  if (const auto* failed = std::get_if<AraBridgeInstantiationFailed>(&creation)) {
    return degraded_status(plan.binding_id, AraBridgeReasonCode::plugin_unavailable,
                           "ARA plug-in could not be instantiated: " + failed->message);
  }
  const auto& created = std::get<AraBridgeCreated>(creation);
  // The creation's own message, when present, wins over the fallback text.
  const auto message_or = [&](std::string_view fallback) {
    return created.message ? *created.message : std::string(fallback);
  };
  switch (created.kind) {
    case AraBridgeKind::AraUnsupported:
      return degraded_status(plan.binding_id, AraBridgeReasonCode::ara_unsupported,
                             message_or("plug-in does not support ARA"));
    case AraBridgeKind::BindFailed:
      return degraded_status(plan.binding_id, AraBridgeReasonCode::bind_failed,
                             message_or("ARA role binding failed"));
    case AraBridgeKind::ModelFailed:
      return degraded_status(plan.binding_id, AraBridgeReasonCode::model_failed,
                             message_or("ARA document model creation failed"));
    case AraBridgeKind::BridgeCreated:
      break;
  }
  if (created.control == nullptr) {
    return degraded_status(plan.binding_id, AraBridgeReasonCode::runtime_unavailable,
                           "ARA bridge returned no control handle");
  }
  // Outcomes of 5 and above read as corrupt and 2 to 4 as incompatible; lower values fall through.
  // Example: outcome 3 gives archive_incompatible, outcome 1 the plan's archive status or active.
  if (created.archive_outcome >= 5) {
    return degraded_status(plan.binding_id, AraBridgeReasonCode::archive_corrupt,
                           "ARA archive is corrupt; a fresh document was opened");
  }
  if (created.archive_outcome >= 2) {
    return degraded_status(plan.binding_id, AraBridgeReasonCode::archive_incompatible,
                           "ARA archive is incompatible; a fresh document was opened");
  }
  // With no creation problem, a degraded archive status found during validation still shows
  // instead of active.
  return plan.archive_status ? *plan.archive_status : active_status(plan.binding_id);
}

}  // namespace korvanel::ara

/*
 * Stores a bridge status in the registry, then emits it as a page event when the protocol can
 * build one; the emit's result is ignored.
 */
#include "korvanel/ara/bridge_status_publish.h"

#include <utility>

#include "korvanel/protocol/ara_bridge_records.h"

namespace korvanel::ara {

void publish_ara_bridge_status(daw::PageEventEmitter& events, AraBridgeRuntimeRegistry& registry,
                               AraBridgeStatus status) {
  registry.set_status(status);
  auto event = protocol::ara_bridge_status_event(status);
  if (!event) return;
  (void)events.emit(event->name, event->payload);
}

}  // namespace korvanel::ara

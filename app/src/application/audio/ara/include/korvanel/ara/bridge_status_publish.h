#pragma once

// How a binding's status reaches the page: recorded in the registry first, then raised as
// "ara:bridge-status" with the status as payload. A failure to emit is dropped.

#include "daw/core/page_event_emitter.h"
#include "korvanel/ara/bridge_registry.h"

namespace korvanel::ara {

void publish_ara_bridge_status(daw::PageEventEmitter& events, AraBridgeRuntimeRegistry& registry,
                               AraBridgeStatus status);

}  // namespace korvanel::ara

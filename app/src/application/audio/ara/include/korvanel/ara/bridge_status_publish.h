#pragma once

// How a binding's new status reaches the page: recorded in the bridge registry first (so that
// the next configuration and removal see it), then sent as "ara:bridge-status".

#include "daw/core/page_event_emitter.h"
#include "korvanel/ara/bridge_registry.h"

namespace korvanel::ara {

// A failed emit is ignored: the status is recorded either way.
void publish_ara_bridge_status(daw::PageEventEmitter& page, AraBridgeRuntimeRegistry& registry,
                               AraBridgeStatus status);

}  // namespace korvanel::ara

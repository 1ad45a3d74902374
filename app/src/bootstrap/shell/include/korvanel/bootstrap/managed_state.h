#pragma once

#include "daw/core/page_event_emitter.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bootstrap {

// Registers the managed state objects in their fixed order and announces the types the
// set-up hook and the menu add later. Called once, before the first window exists. `page`
// receives the events of objects that talk to the page on their own (the MCP bridge's
// requests) and must outlive the registry.
void register_managed_state(interface::dispatch::StateRegistry& registry,
                            daw::PageEventEmitter& page);

}  // namespace korvanel::bootstrap

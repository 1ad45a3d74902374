#pragma once

#include <memory>

#include "daw/core/page_event_emitter.h"
#include "korvanel/interface/dispatch/state_registry.h"
#include "korvanel/platform/main_thread_dispatcher.h"

namespace korvanel::bootstrap {

// Registers the managed state objects in their fixed order and announces the types the
// set-up hook and the menu add later. Called once, before the first window exists. `page`
// receives the events of objects that talk to the page on their own (the MCP bridge's
// requests, the plug-in editor windows' events) and must outlive the registry; `main_thread`
// is the dispatcher of the thread that will run the event loop, where the editor windows live.
void register_managed_state(interface::dispatch::StateRegistry& registry,
                            daw::PageEventEmitter& page,
                            std::shared_ptr<platform::MainThreadDispatcher> main_thread);

}  // namespace korvanel::bootstrap

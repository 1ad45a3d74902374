#pragma once

#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bootstrap {

// Registers the managed state objects in their fixed order and announces the types the
// set-up hook and the menu add later. Called once, before the first window exists.
void register_managed_state(interface::dispatch::StateRegistry& registry);

}  // namespace korvanel::bootstrap

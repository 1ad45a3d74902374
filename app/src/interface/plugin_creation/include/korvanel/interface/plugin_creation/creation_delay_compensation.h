#pragma once

// The last step of every successful creation: the engine takes the delay compensation of
// the chains as the latency registry now stands.

#include "korvanel/interface/plugin_creation/creation_commit.h"

namespace korvanel::interface::plugin_creation {

void publish_creation_delay_compensation(CreationCommit& commit);

}  // namespace korvanel::interface::plugin_creation

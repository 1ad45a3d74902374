#include "korvanel/interface/plugin_creation/creation_delay_compensation.h"

namespace korvanel::interface::plugin_creation {

// The chains' delay compensation is published by the chain operations' own step, which is
// not part of this library yet; until then a creation leaves the engine's table as it is.
void publish_creation_delay_compensation(CreationCommit&) {}

}  // namespace korvanel::interface::plugin_creation

// The "ara_effect" branch of the creation commit.

#include "korvanel/interface/plugin_creation/creation_commit.h"

namespace korvanel::interface::plugin_creation {

// Not built yet: refused before anything is loaded.
daw::Status commit_ara_effect(CreationCommit& commit) {
  return daw::fail("plugin creation of an ARA effect is not available yet: " + commit.request.slot);
}

}  // namespace korvanel::interface::plugin_creation

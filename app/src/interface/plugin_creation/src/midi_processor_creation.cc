// The "midi_processor" branch of the creation commit.

#include "korvanel/interface/plugin_creation/creation_commit.h"

namespace korvanel::interface::plugin_creation {

// Not built yet: refused before anything is loaded.
daw::Status commit_midi_processor(CreationCommit& commit) {
  return daw::fail("plugin creation of a MIDI processor is not available yet: " +
                   commit.request.slot);
}

}  // namespace korvanel::interface::plugin_creation

#pragma once

// The typed upgrade of a decoded project to the current format. It works from the project's
// own "formatVersion", applies the rules each older version calls for (an arrangement for
// format 1, master and return bus roles up to format 3, gain automation as fader positions
// before format 5, render contract versions before format 16), runs the load normalization
// every loaded project goes through, checks the render contract versions of newer files and
// gives a project without an id a new one. Clip-list entries and MIDI clips shared with another
// holder are copied before they change.

#include "daw/core/expected.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence {

inline constexpr std::uint32_t CURRENT_PROJECT_FORMAT_VERSION = project::kCurrentFormatVersion;

// The text that refuses a document of a newer format.
std::string newer_format_error(std::uint64_t version);

// Brings `project` to the current format in place. On failure the project is partly changed
// and is to be discarded.
daw::Status upgrade_project_model(project::Project& project);

}  // namespace korvanel::persistence

#pragma once

// The one check every DAWproject ZIP entry name passes, on import before the entry is read
// and on export before it is written: names that could reach outside the package's own tree
// are refused, the others come back in the normalized form the import stores them under.
// The rules are those of Windows paths ("/" separates, drive letters and "//" are absolute)
// whatever the host, so a package is judged the same everywhere.

#include <string>
#include <string_view>

#include "daw/core/expected.h"

namespace korvanel::dawproject {

// An entry name as text (UTF-8) -> its normalized name, or the error text. A name that is not
// UTF-8 is refused: ZIP readers decode names without the UTF-8 flag (CP437) before this.
daw::Result<std::string> check_dawproject_entry_path(std::string_view name);

}  // namespace korvanel::dawproject

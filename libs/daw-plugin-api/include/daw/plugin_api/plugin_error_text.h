#pragma once

// The structured text of a plug-in error inside longer messages, the one writer of it:
//   PluginError { kind: StateFailed, message: "<message>" }
// Inside the quotes a double quote and a backslash get a backslash before them, and control
// characters are written as escapes: \n, \r, \t, \0, others as \u{1b}.

#include <string>

#include "daw/plugin_api/plugin_error.h"

namespace daw::plugin {

std::string plugin_error_debug_text(const PluginError& error);

}  // namespace daw::plugin

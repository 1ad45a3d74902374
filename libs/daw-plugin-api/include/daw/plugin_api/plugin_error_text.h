#pragma once

// The structured text of a plug-in error inside longer messages, the one writer of it:
// PluginError { kind: StateFailed, message: "<message>" }, with double quotes and backslashes
// of the message escaped by a backslash.

#include <string>

#include "daw/plugin_api/plugin_error.h"

namespace daw::plugin {

std::string plugin_error_debug_text(const PluginError& error);

}  // namespace daw::plugin

#pragma once

// Command arguments that carry a whole project document or a plug-in identity. A failure is
// the one text the command is refused with:
//   invalid args `<argument>` for command `<command>`: <reason>
// where the reason is "command <command> missing required key <argument>" for an absent
// argument and the reader's error text for a value that does not decode. The mirror's delta
// batch argument is read by korvanel/mirror/delta_batch_argument.h.

#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/project/project.h"

namespace korvanel::protocol {

inline constexpr std::string_view kProjectArgument = "project";
inline constexpr std::string_view kExpectedIdentifierArgument = "expectedIdentifier";

// "project": an object only; the array form of the root is refused as an invalid type.
daw::Result<project::Project> project_model_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments);

// "expectedIdentifier": every form the identifier's reader takes in the parsed mode.
daw::Result<daw::plugin::PluginIdentifier> plugin_identifier_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments);

}  // namespace korvanel::protocol

#pragma once

// Command arguments that carry a whole project document, a mirror delta batch or a plug-in
// identity. A failure is
// the one text the command is refused with:
//   invalid args `<argument>` for command `<command>`: <reason>
// where the reason is "command <command> missing required key <argument>" for an absent
// argument and the reader's error text for a value that does not decode.

#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/mirror/delta_batch.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence {

inline constexpr std::string_view kProjectArgument = "project";
inline constexpr std::string_view kExpectedIdentifierArgument = "expectedIdentifier";
inline constexpr std::string_view kBatchArgument = "batch";

// "project": an object only; the array form of the root is refused as an invalid type.
daw::Result<project::Project> project_model_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments);

// "batch": an object or an array of six elements. Read whole before the mirror is touched;
// the first error anywhere in it refuses the command.
daw::Result<mirror::ProjectDeltaBatch> project_delta_batch_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments);

// "expectedIdentifier": every form the identifier's reader takes in the parsed mode.
daw::Result<daw::plugin::PluginIdentifier> plugin_identifier_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments);

}  // namespace korvanel::persistence

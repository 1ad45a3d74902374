#pragma once

// The "batch" command argument of the mirror commands. A failure is the one text the command
// is refused with (korvanel/protocol/document_arguments.h gives the form).

#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/command_arguments.h"
#include "korvanel/mirror/delta_batch.h"

namespace korvanel::mirror {

inline constexpr std::string_view kBatchArgument = "batch";

// "batch": an object or an array of six elements. Read whole before the mirror is touched;
// the first error anywhere in it refuses the command.
daw::Result<ProjectDeltaBatch> project_delta_batch_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments);

}  // namespace korvanel::mirror

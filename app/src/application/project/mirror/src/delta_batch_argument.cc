/*
 * Reads the batch argument of an invoked command as a project delta batch, and any read failure
 * comes back in the result.
 */
#include "korvanel/mirror/delta_batch_argument.h"

namespace korvanel::mirror {

daw::Result<ProjectDeltaBatch> project_delta_batch_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<ProjectDeltaBatch>(command, kBatchArgument, arguments);
}

}  // namespace korvanel::mirror

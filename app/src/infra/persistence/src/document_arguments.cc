#include "korvanel/persistence/document_arguments.h"

namespace korvanel::persistence {

daw::Result<project::Project> project_model_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<project::Project>(command, kProjectArgument, arguments);
}

daw::Result<mirror::ProjectDeltaBatch> project_delta_batch_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<mirror::ProjectDeltaBatch>(command, kBatchArgument,
                                                                     arguments);
}

daw::Result<daw::plugin::PluginIdentifier> plugin_identifier_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<daw::plugin::PluginIdentifier>(
      command, kExpectedIdentifierArgument, arguments);
}

}  // namespace korvanel::persistence

/*
 * Reads two typed arguments that several commands share: the whole project model under
 * kProjectArgument and a plug-in identifier under kExpectedIdentifierArgument. The caller's
 * command name is passed on with each read, so a failure is reported against that command.
 */
#include "korvanel/protocol/document_arguments.h"

namespace korvanel::protocol {

daw::Result<project::Project> project_model_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<project::Project>(command, kProjectArgument, arguments);
}

daw::Result<daw::plugin::PluginIdentifier> plugin_identifier_from_command_arg(
    std::string_view command, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<daw::plugin::PluginIdentifier>(
      command, kExpectedIdentifierArgument, arguments);
}

}  // namespace korvanel::protocol

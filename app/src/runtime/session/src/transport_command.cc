/*
 * Tells whether a transport command carries a project (SetProject or LoadProjectAndSeek) and reads
 * a transport command from the "cmd" argument of an invoked command.
 */
#include "korvanel/runtime/session/transport_command.h"

namespace korvanel::runtime {

bool carries_project(const TransportCommand& command) {
  return std::holds_alternative<transport_command::SetProject>(command) ||
         std::holds_alternative<transport_command::LoadProjectAndSeek>(command);
}

daw::Result<TransportCommand> deserialize_transport_command(
    std::string_view command_name, const daw::json::InvokeArguments& arguments) {
  return daw::json::read_command_argument<TransportCommand>(command_name, "cmd", arguments);
}

}  // namespace korvanel::runtime

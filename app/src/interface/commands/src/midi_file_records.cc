/*
 * Turns a read_midi_file outcome, success or failure, into the command reply through
 * daw::json::write_command_reply.
 */
#include "korvanel/interface/commands/midi_file_records.h"

namespace korvanel::interface::commands {

daw::json::CommandReply respond_midi_file_reply(const daw::Result<ReadMidiFileReply>& outcome) {
  return daw::json::write_command_reply(outcome);
}

}  // namespace korvanel::interface::commands

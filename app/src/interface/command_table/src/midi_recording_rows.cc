/*
 * Lists only the MIDI input, output and recording commands, declared in the MIDI output and MIDI
 * recording headers, as a constexpr array returned through a span.
 */
#include "command_rows.h"

#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Fourteen rows, all tagged midi_recording, identical in content and order to the midi_recording
// block of engine_rows. One merged list holding both would repeat every name.
constexpr dispatch::CommandEntry kRows[] = {
    // midi_recording
    dispatch::declared<engine_commands::kTransportSetAutoInput>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiPortRoles>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiMappings>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiSync>("midi_recording"),
    dispatch::declared<engine_commands::kTransportSetMidiOutput>("midi_recording"),
    dispatch::declared<engine_commands::kMidiNoteIngressSetEnabled>("midi_recording"),
    dispatch::declared<engine_commands::kMidiMonitorSetEnabled>("midi_recording"),
    dispatch::declared<engine_commands::kMidiLearnSetActive>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingSetMode>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingStart>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingStop>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingSetQuantise>("midi_recording"),
    dispatch::declared<engine_commands::kRecordingSetManualOffset>("midi_recording"),
    dispatch::declared<engine_commands::kListMidiPorts>("midi_recording"),
};

}  // namespace

// Returns a view of the static array; the span's length is 14 and it stays valid for the whole
// run.
std::span<const dispatch::CommandEntry> midi_recording_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

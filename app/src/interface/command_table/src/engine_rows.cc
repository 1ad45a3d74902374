/*
 * Holds the engine-side commands: transport control, note and program-change sends, automation
 * read and write locks, and MIDI input, output and recording settings. It also holds the gain,
 * pan, mute, solo, send and parent controls of track, return, folder and master strips. The rows
 * form one constexpr array of 51 entries in five families, and engine_rows exposes it as a span.
 * command_table.cc concatenates that span with the other groups before sorting by name, so the
 * order here only groups rows for the reader; the merged table's order does not depend on it.
 */
#include "command_rows.h"

#include "korvanel/interface/engine_commands/midi_output_commands.h"
#include "korvanel/interface/engine_commands/midi_recording_commands.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/interface/engine_commands/write_lock_commands.h"
#include "korvanel/interface/strip_commands/bus_strip_commands.h"
#include "korvanel/interface/strip_commands/track_strip_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Family tags follow the block headings, not the command names. kTransportStop,
// kTransportLoadProjectAndSeek and kAutomationReplaceWriteLocks are tagged engine.
// kAudioTransportStop and the kTransport play, pause and seek commands are tagged transport, as
// are kEnginePlayNote, kEngineStopNote, kSendProgramChange and kAutomationSetReadEnabled. The
// midi_recording block matches midi_recording_rows exactly, so a list built from both would carry
// those fourteen names twice. Counts: transport 14, engine 3, midi_recording 14, track_strip 8,
// bus_strip 12.
constexpr dispatch::CommandEntry kRows[] = {
    // transport
    dispatch::declared<engine_commands::kAudioTransportPlay>("transport"),
    dispatch::declared<engine_commands::kAudioTransportPause>("transport"),
    dispatch::declared<engine_commands::kAudioTransportSeek>("transport"),
    dispatch::declared<engine_commands::kAudioTransportStop>("transport"),
    dispatch::declared<engine_commands::kTransportDispatch>("transport"),
    dispatch::declared<engine_commands::kTransportPlay>("transport"),
    dispatch::declared<engine_commands::kTransportPause>("transport"),
    dispatch::declared<engine_commands::kTransportSeek>("transport"),
    dispatch::declared<engine_commands::kTransportSetLoop>("transport"),
    dispatch::declared<engine_commands::kTransportInitialSnapshot>("transport"),
    dispatch::declared<engine_commands::kEnginePlayNote>("transport"),
    dispatch::declared<engine_commands::kEngineStopNote>("transport"),
    dispatch::declared<engine_commands::kSendProgramChange>("transport"),
    dispatch::declared<engine_commands::kAutomationSetReadEnabled>("transport"),
    // engine
    dispatch::declared<engine_commands::kTransportStop>("engine"),
    dispatch::declared<engine_commands::kTransportLoadProjectAndSeek>("engine"),
    dispatch::declared<engine_commands::kAutomationReplaceWriteLocks>("engine"),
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
    // track_strip
    dispatch::declared<strip_commands::kSetTrackGain>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackGainTrim>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackPan>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackMute>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSolo>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSend>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSendTrim>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackFolderBus>("track_strip"),
    // bus_strip
    dispatch::declared<strip_commands::kSetReturnBusGain>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusPan>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusGain>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusPan>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusSolo>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusParent>("bus_strip"),
    dispatch::declared<strip_commands::kSetMasterGainDb>("bus_strip"),
    dispatch::declared<strip_commands::kSetMasterMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusSends>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusSends>("bus_strip"),
};

}  // namespace

// Returns a span over the static kRows array; its size is the array's extent, 51, and it stays
// valid for the whole run.
std::span<const dispatch::CommandEntry> engine_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

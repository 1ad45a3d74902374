#pragma once

// The engine thread's records for the user's live hand: MIDI input routing and port roles,
// incoming-MIDI activity, the note ingress to the page, MIDI mappings with learn and the
// monitor, the automatic input setting, automation write locks and audio capture. The engine
// thread owns them and only its command dispatch and turn touch them. Live MIDI input and
// recording fill them in; until then they start empty and stay so.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daw/midi/midi_mapping.h"
#include "daw/midi/midi_recording_notes.h"
#include "korvanel/interface/commands/engine_event_payloads.h"
#include "korvanel/project/automation_target.h"
#include "korvanel/project/midi_mapping_definition.h"
#include "korvanel/runtime/session/runtime_replacement.h"

namespace korvanel::runtime {

using EngineInstant = std::chrono::steady_clock::time_point;

// The tracks' MIDI input routes and the port-role sets the input connections follow.
struct MidiInputRoutingState {
  std::vector<TrackMidiInputRoute> routes;
  MidiInputKeys explicit_ports;
  std::vector<std::string> control_ports;
  std::vector<std::string> track_ports;
};

// Takes the routes and keys an install or patch answered when the routes differ from those
// held; the held notes of MIDI recording are then forgotten. True when they differed.
bool apply_midi_input_routes_if_changed(MidiInputRoutingState& routing,
                                        std::vector<TrackMidiInputRoute> routes, MidiInputKeys keys,
                                        daw::midi::RecordingNoteTracker& recording_notes);

// Takes both port-role lists when either differs from those held. True when they differed.
bool apply_midi_port_roles(MidiInputRoutingState& routing, std::vector<std::string> control_ports,
                           std::vector<std::string> track_ports);

// Incoming MIDI collected for the next "midi:input-activity" batch (at most one per 33 ms).
struct MidiInputActivityRecord {
  std::vector<interface::commands::MidiInputActivity> pending;
  std::optional<EngineInstant> last_emit;
};

// Notes from track ports forwarded to the page as "midi:input-note".
struct NoteIngress {
  std::string stream_id;  // a fresh version-4 UUID per engine thread
  EngineInstant origin;   // microsecond timestamps count from here
  bool enabled = false;
  std::uint64_t sequence = 0;
  std::uint64_t last_micros = 0;  // reported times never go back below it
};

// One installed mapping: a control change on a channel (0-15, none for all) of a port (none
// for any control port) drives a command, a parameter or a macro.
struct MidiMappingRow {
  std::string id;
  std::optional<std::string> device_key;
  std::optional<std::uint8_t> channel;
  std::uint8_t controller = 0;
  project::MidiMappingTarget target;
  daw::midi::TakeoverMode takeover = daw::midi::TakeoverMode::Pickup;
  daw::midi::MappingRange range;
  bool invert = false;
  bool operator==(const MidiMappingRow&) const = default;
};

// The installed MIDI mappings with learn and the monitor. Per row: the last command value and
// the takeover state; controller values for parameters and macros wait in `pending` (by row,
// the latest value) until the turn evaluates them.
struct MidiMappingRuntime {
  std::vector<MidiMappingRow> rows;
  std::vector<std::uint8_t> last_command_values;
  std::vector<daw::midi::SoftTakeoverState> takeover;
  std::map<std::size_t, std::uint8_t> pending;
  bool learn_active = false;
  bool monitor_enabled = false;
  std::vector<interface::commands::MidiMonitorEvent> monitor_buffer;
  std::optional<EngineInstant> last_monitor_batch;
};

// Which track takes live MIDI when no track is armed.
struct AutoInputState {
  std::optional<std::string> selected_track_id;
  bool enabled = false;
  bool operator==(const AutoInputState&) const = default;
};

// The automation targets the page is writing, which playback leaves alone, and the write pass
// they belong to. A pass runs while the transport plays; each new pass has a new epoch.
struct AutomationWriteLockSlot {
  std::vector<project::AutomationTarget> targets;
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;          // of the lock set within the pass
  std::uint64_t project_revision = 0;  // the project the pass writes into
  bool active = false;
};

}  // namespace korvanel::runtime

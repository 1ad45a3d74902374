#pragma once

// The engine thread's records for the user's live hand: MIDI input routing and port roles,
// incoming-MIDI activity, the note ingress to the page, MIDI mappings with learn and the
// monitor, the automatic input setting and automation write locks. The engine thread owns
// them, creates them empty and only its command dispatch and turn touch them; the MIDI input
// connections' callbacks reach the thread through its command channel, never through these.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/midi/midi_mapping.h"
#include "daw/midi/midi_recording_notes.h"
#include "daw/midi_io/midi_input.h"
#include "daw/scheduler/automation_breakpoint.h"
#include "korvanel/protocol/engine_event_payloads.h"
#include "korvanel/project/automation_target.h"
#include "korvanel/project/midi_mapping_definition.h"
#include "korvanel/runtime/session/runtime_replacement.h"

namespace korvanel::runtime {

using EngineInstant = std::chrono::steady_clock::time_point;

// The tracks' MIDI input routes, the port-role sets, and one open input connection for each
// port any of them needs (track ports, control ports and the ports routes name). The routing
// functions are in midi_input_routing.h.
struct MidiInputRoutingState {
  std::vector<TrackMidiInputRoute> routes;
  MidiInputKeys explicit_ports;
  MidiInputKeys control_ports;
  MidiInputKeys track_ports;
  // Dropping an entry closes its port.
  std::map<std::string, daw::midi_io::MidiInputConnection, std::less<>> connections;
  // Empty: the system's MIDI inputs.
  daw::midi_io::MidiInputOpener open_port;
};

// Incoming MIDI collected for the next "midi:input-activity" batch (at most one per 33 ms).
struct MidiInputActivityRecord {
  std::vector<protocol::MidiInputActivity> pending;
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
  std::vector<protocol::MidiMonitorEvent> monitor_buffer;
  std::optional<EngineInstant> last_monitor_batch;
};

// Which track takes live MIDI when no track is armed.
struct AutoInputState {
  std::optional<std::string> selected_track_id;
  bool enabled = false;
  bool operator==(const AutoInputState&) const = default;
};

// One automation target held against playback while the user's hand is on it, in the
// compiled automation's own terms: mixer kinds by track id (sends also by return bus slot),
// plug-in kinds by the track's instrument node, where the plug-in sits (the compiled slot
// kinds: instrument, MIDI processor, effect), its index there and, for a parameter, the
// parameter id. Fields a kind does not carry stay zero, so equal locks compare equal.
struct AutomationWriteLock {
  daw::scheduler::AutomationBreakpointTarget target;

  static AutomationWriteLock mixer(daw::scheduler::AutomationTargetKind kind, std::string track_id,
                                   std::uint8_t return_slot = 0) {
    return {daw::scheduler::AutomationBreakpointTarget::mixer(kind, std::move(track_id), 0,
                                                              return_slot)};
  }
  static AutomationWriteLock plugin(daw::scheduler::AutomationTargetKind kind,
                                    std::uint64_t node_id, std::uint8_t location,
                                    std::uint8_t slot_index, std::uint32_t param_id = 0) {
    daw::scheduler::AutomationBreakpointTarget target;
    target.kind = kind;
    target.instrument_id = node_id;
    target.slot_kind = location;
    target.slot_index = slot_index;
    target.param_id = param_id;
    return {std::move(target)};
  }

  // Whether a compiled breakpoint drives what this lock holds.
  bool holds(const daw::scheduler::AutomationBreakpointTarget& compiled) const {
    return target.same_target(compiled);
  }

  bool operator==(const AutomationWriteLock&) const = default;
};

// The automation write locks: the targets playback leaves alone while the transport plays.
// Every arming or clearing opens a new epoch; the lock revision numbers the lock sets within
// it, and the project revision is the runtime revision the locks were resolved against.
struct AutomationWriteLockSlot {
  std::vector<AutomationWriteLock> locks;
  std::uint64_t epoch = 0;
  std::uint64_t lock_revision = 0;
  std::uint64_t project_revision = 0;
  bool active = false;
};

}  // namespace korvanel::runtime

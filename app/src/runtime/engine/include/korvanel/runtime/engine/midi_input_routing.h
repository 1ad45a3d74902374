#pragma once

// The engine thread's MIDI input routing: which ports are open follows the port roles the
// page sets and the tracks' MIDI inputs. Every open port sends what it receives back to the
// engine thread as `MidiInput` commands, on its own clone of the thread's sender. Ports open
// and close here, on the engine thread, inside command dispatch; a port that fails to open
// is logged and stays closed until the next change.

#include <string>
#include <vector>

#include "daw/midi/midi_recording_notes.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/engine/live_input_state.h"

namespace korvanel::runtime {

// Takes the routes and ports an install or patch answered when the routes differ from those
// held (compared whole, in order); the held notes of MIDI recording are then forgotten and
// the connections rebuilt. True when they differed.
bool apply_midi_input_routes_if_changed(MidiInputRoutingState& routing,
                                        std::vector<TrackMidiInputRoute> routes, MidiInputKeys keys,
                                        daw::midi::RecordingNoteTracker& recording_notes,
                                        const EngineCommandSender& sender);

// Takes both port-role lists as sets (order and repeats do not count) and rebuilds the
// connections when either set differs from those held. True when they differed.
bool apply_midi_port_roles(MidiInputRoutingState& routing,
                           const std::vector<std::string>& control_ports,
                           const std::vector<std::string>& track_ports,
                           const EngineCommandSender& sender);

// Closes the connections no role or route wants and opens the wanted ports without one,
// each with its own clone of `sender`.
void rebuild_midi_input_routing(MidiInputRoutingState& routing, const EngineCommandSender& sender);

}  // namespace korvanel::runtime

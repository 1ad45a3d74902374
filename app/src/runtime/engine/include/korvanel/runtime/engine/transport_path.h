#pragma once

// The engine's transport path: a transport command applied to the session, then what follows
// from it for the rest of the engine (the initial-programs event, the tracks' MIDI input
// routes after an install, the snapshot, the capture and the automation write pass).

#include <optional>

#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "korvanel/protocol/event_payloads.h"
#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/session/runtime_replacement.h"
#include "korvanel/runtime/session/transport_command.h"

namespace korvanel::runtime {

struct TransportOutcome {
  // Only from a start of playback that sent programs.
  std::optional<protocol::InitialProgramsSentEvent> initial_programs;
  // Only from an install.
  std::optional<RuntimeApplyOutcome> apply;
  bool snapshot_dirty = false;
};

// The command on the session alone.
TransportOutcome apply_transport_to_state(EngineThreadState& state, TransportCommand command,
                                          daw::midi::MidiOutputSink& midi,
                                          daw::midi::RecordingNoteTracker& recording_notes);

// An install's routes to the MIDI input routing, and the snapshot marked dirty.
void apply_runtime_outcome(RuntimeApplyOutcome outcome, EngineDispatchContext& context);

// The command, then its event and routes. The engine's own stop at its end goes this way.
void apply_transport_command(TransportCommand command, EngineDispatchContext& context);

// The page's and the plug-ins' transport commands: the above, then the capture stops when the
// transport no longer plays, and the write pass follows the command.
void apply_transport_with_side_effects(TransportCommand command, EngineDispatchContext& context);

}  // namespace korvanel::runtime

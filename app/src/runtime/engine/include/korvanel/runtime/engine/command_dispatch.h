#pragma once

// The engine thread's command dispatch: applies one `EngineCommand` (never `Shutdown`, which
// the loop takes itself) to the state the loop owns, queues what the rest of the turn sends,
// raises page events, and tells the loop what to answer once the turn's snapshot is out.

#include <filesystem>
#include <optional>

#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/audio_capture_session.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/engine/live_input_state.h"
#include "korvanel/runtime/engine/midi_input_routing.h"
#include "korvanel/runtime/session/engine_thread_state.h"

namespace korvanel::recording {
class RecordingLatencyRegistry;
}  // namespace korvanel::recording

namespace korvanel::runtime {

class EngineEventHub;
class RealMixerInputSourceFactory;
class TransportRequestQueue;

// What every dispatched command may touch; the loop owns all of it for the thread's life.
struct EngineDispatchContext {
  const BackendEventSink& events;
  EngineThreadState& state;
  MidiInputRoutingState& midi_input;
  daw::midi::RecordingNoteTracker& recording_notes;
  bool& snapshot_dirty;
  // The thread's own sender: input connections send incoming MIDI back through it.
  const EngineCommandSender& own_sender;
  daw::midi::MidiOutputSink& midi_out;
  AutoInputState& auto_input;
  AudioEngineState& audio;
  MidiInputActivityRecord& input_activity;
  NoteIngress& note_ingress;
  MidiMappingRuntime& mappings;
  AudioCaptureSession& capture;
  EngineEventHub& hub;
  AutomationWriteLockSlot& write_locks;
  RealMixerInputSourceFactory* input_factory = nullptr;
  recording::RecordingLatencyRegistry* latency_registry = nullptr;
  // The turn's held audio commands (the loop's), for a write lock to clear its targets from.
  TransportRequestQueue* transport_requests = nullptr;
};

// A reply the loop sends only after the snapshot of the turn that took the command.
struct DeferredReply {
  ReplySender<EngineReply> sender;
  EngineReply value;
};

// Nothing, or the reply the loop holds back (and stops draining for this turn).
using DispatchOutcome = std::optional<DeferredReply>;

DispatchOutcome dispatch_engine_command(EngineCommand command, EngineDispatchContext& context);

}  // namespace korvanel::runtime

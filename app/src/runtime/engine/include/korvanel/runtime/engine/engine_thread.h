#pragma once

// The "daw-engine" thread: the engine's control loop. It owns the playback session and every
// piece of state commands change, and is the only writer of the published transport snapshot
// and process timeline. Each turn takes every waiting command without blocking, runs the
// transport and feeds the audio thread and the MIDI output worker once, raises the events
// that are due, and then sleeps 16 ms. It never renders audio itself.
//
// `EngineLoop` is the loop without its sleep, so tests and benchmarks drive single turns.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "daw/midi/midi_recording_notes.h"
#include "daw/midi_io/engine_midi_output.h"
#include "korvanel/runtime/engine/audio_capture_session.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/engine/engine_slots.h"
#include "korvanel/runtime/engine/live_input_state.h"
#include "korvanel/runtime/engine/turn_helpers.h"
#include "korvanel/runtime/session/transport_requests.h"

namespace korvanel::runtime {

class AraStatusRecorder;
class EngineEventHub;

inline constexpr std::chrono::milliseconds kEngineTurnSleep{16};

// Everything the spawn hands the thread.
struct EngineThreadArgs {
  BackendEventSink events;
  std::optional<std::filesystem::path> recordings_base;
  EngineCommandReceiver commands;
  // The thread's own clone: MIDI input connections send back into the same channel.
  EngineCommandSender own_sender;
  AudioEngineState audio{AudioBackendFactory{}};
  std::shared_ptr<RealMixerInputSourceFactory> input_factory;
  std::shared_ptr<recording::RecordingLatencyRegistry> latency_registry;
  std::shared_ptr<TransportSnapshotSlot> snapshot_slot;
  std::shared_ptr<SharedTimelineSlot> timeline_slot;
  std::shared_ptr<PluginRetireQueue> retire_queue;
  std::shared_ptr<AraStatusRecorder> ara_status;
  // Empty: the system's MIDI outputs.
  daw::midi_io::MidiOutWorkerHandle::BackendFactory midi_backend;
  // Empty: the system's MIDI inputs.
  daw::midi_io::MidiInputOpener midi_input_opener;
  // The clock of the session and the page batches; empty: the steady clock.
  SessionNow now;
};

class EngineLoop {
 public:
  // Builds the thread's state and starts the MIDI output worker.
  explicit EngineLoop(EngineThreadArgs args);
  ~EngineLoop();
  EngineLoop(const EngineLoop&) = delete;
  EngineLoop& operator=(const EngineLoop&) = delete;

  // One turn without the sleep; false once Shutdown arrived or every sender is gone (the turn
  // then stops where it took that news).
  bool run_turn();
  // The end of the loop: capture finalized, the session stopped and the audio thread told,
  // the ARA runtimes released, the writers joined. Then the loop may be dropped.
  void finish();

  EngineThreadState& state() { return state_; }
  // What recording start reads the hardware ports from: the engine configuration's table.
  const std::shared_ptr<daw::PoisonMutex<routing::InputPortTable>>& input_port_table() const {
    return audio_.input_port_table();
  }
  AutomationWriteLockSlot& write_locks() { return write_locks_; }
  MidiMappingRuntime& mappings() { return mappings_; }
  MidiInputActivityRecord& input_activity() { return input_activity_; }
  AudioCaptureSession& capture() { return capture_; }
  CaptureProgressBatch& capture_progress() { return capture_progress_; }
  daw::midi_io::EngineMidiOutput& midi_output() { return *midi_out_; }
  EngineEventHub& hub() { return *hub_; }
  bool snapshot_dirty() const { return snapshot_dirty_; }
  std::uint64_t snapshot_revision() const { return snapshot_revision_; }

 private:
  EngineInstant now() const { return now_(); }
  SessionIo io() { return {*midi_out_, recording_notes_}; }
  // One `SessionOutputs` record to the audio thread, the timeline slot and the MIDI output.
  void apply_session_outputs(SessionOutputs outputs);
  bool audio_runtime_running();
  void apply_mapping_outputs();

  SessionNow now_;
  BackendEventSink events_;
  std::optional<std::filesystem::path> recordings_base_;
  EngineCommandReceiver commands_;
  EngineCommandSender own_sender_;
  AudioEngineState audio_;
  std::shared_ptr<RealMixerInputSourceFactory> input_factory_;
  std::shared_ptr<recording::RecordingLatencyRegistry> latency_registry_;
  std::shared_ptr<TransportSnapshotSlot> snapshot_slot_;
  std::shared_ptr<SharedTimelineSlot> timeline_slot_;
  std::shared_ptr<PluginRetireQueue> retire_queue_;

  EngineThreadState state_;
  std::unique_ptr<daw::midi_io::EngineMidiOutput> midi_out_;
  MidiInputRoutingState midi_input_;
  daw::midi::RecordingNoteTracker recording_notes_;
  MidiInputActivityRecord input_activity_;
  NoteIngress note_ingress_;
  MidiMappingRuntime mappings_;
  AutoInputState auto_input_;
  StreamFormatTracker stream_format_;
  bool snapshot_dirty_ = true;  // the first turn publishes
  std::uint64_t snapshot_revision_ = 0;
  std::unique_ptr<EngineEventHub> hub_;
  AutomationWriteLockSlot write_locks_;
  AudioCaptureSession capture_;
  CaptureProgressBatch capture_progress_;
  TransportRequestQueue transport_requests_;
  EngineDispatchContext context_;
  bool ended_ = false;
  bool finished_ = false;
};

// The thread body: turns with a 16 ms sleep after each until the loop ends, then its end.
// A failure inside ends this thread only: its receiver goes with it, so later sends answer
// "sending on a closed channel".
void run_engine_thread(EngineThreadArgs args);

}  // namespace korvanel::runtime

#pragma once

// The handle through which the rest of the program reaches the "daw-engine" thread. It owns
// the sending end of the engine command channel and the thread while the engine runs, and
// holds what the thread is given when it starts: the published transport snapshot and process
// timeline, the mixer input source factory, the recording latency registry, the plug-in
// retirement queue and the ARA bridge's status recorder. Each slot has its own lock and no
// operation holds two; any thread may call any operation.

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/midi_io/midi_out_worker.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/engine/engine_slots.h"

namespace korvanel::recording {
class RecordingLatencyRegistry;
}  // namespace korvanel::recording

namespace korvanel::runtime {

class AraStatusRecorder;
class PluginRetireQueue;
class RealMixerInputSourceFactory;

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr const char* kEngineNotStartedText = "engine not started";

// What an ARA plug-in holds to move the transport: its own sender clone. Only the send error
// comes back; what the engine makes of the request is its own business.
class EngineTransportSink final : public ara::AraEngineCommandChannel {
 public:
  explicit EngineTransportSink(EngineCommandSender sender) : sender_(std::move(sender)) {}
  daw::Status request(AraTransportRequest request) override;

 private:
  EngineCommandSender sender_;
};

// The running engine: the command channel's first sender and the thread. Dropping it sends
// Shutdown and joins, so a running engine is never abandoned.
class EngineThreadHandle {
 public:
  EngineThreadHandle(EngineCommandSender sender, std::thread thread);
  EngineThreadHandle(EngineThreadHandle&&) noexcept = default;
  // The running engine this one replaces is stopped first.
  EngineThreadHandle& operator=(EngineThreadHandle&& other) noexcept;
  ~EngineThreadHandle() { shutdown(); }

  // Shutdown (a failed send is ignored), then the join; a second call does nothing.
  void shutdown();
  EngineCommandSender& sender() { return sender_; }

 private:
  EngineCommandSender sender_;
  std::thread thread_;
};

// What `Engine::start` hands the thread beside the handle's slots.
struct EngineStartOptions {
  BackendEventSink events;
  // The application data "audio" folder; none when it could not be resolved.
  std::optional<std::filesystem::path> recordings_base;
  // Its runtime slot is the engine's "engine state"; the thread keeps its shared input port
  // table for recording start.
  AudioEngineState audio{AudioBackendFactory{}};
  // The MIDI output worker's ports; empty for the system's MIDI outputs.
  daw::midi_io::MidiOutWorkerHandle::BackendFactory midi_backend;
};

class Engine {
 public:
  Engine();
  // Stops a running engine first.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Set-up hooks, before `start`: the thread takes the slots' contents when it starts.
  void set_input_factory(std::shared_ptr<RealMixerInputSourceFactory> factory);
  // The retirement queue built over the main-thread dispatcher: what the audio thread hands
  // back that holds plug-ins is torn down on the main thread through it.
  void set_plugin_retire_queue(std::shared_ptr<PluginRetireQueue> queue);
  void set_recording_latency_registry(std::shared_ptr<recording::RecordingLatencyRegistry> registry);
  void set_ara_status_recorder(std::shared_ptr<AraStatusRecorder> recorder);
  // How MIDI input ports open; unset: the system's MIDI inputs. Not for a running engine.
  void set_midi_input_opener(daw::midi_io::MidiInputOpener opener) {
    midi_input_opener_ = std::move(opener);
  }

  // Spawns the thread; a running engine is stopped (Shutdown, join) first.
  void start(EngineStartOptions options);
  // Opens the command channel with no thread behind it and hands back its receiving end:
  // whoever holds it takes what `send` queues, for tests and benchmarks that look at the
  // queued commands themselves. A running engine is stopped first; `take_and_stop` closes the
  // channel again (its Shutdown is queued like any command).
  EngineCommandReceiver open_without_thread();

  // "poisoned lock: another task failed inside", "engine not started" or "sending on a closed
  // channel" (the command, with any reply sender in it, is dropped).
  daw::Status send(EngineCommand command);
  // Each answered after the snapshot of the turn that applied it.
  daw::Result<ReplyReceiver<EngineReply>> send_transport_with_reply(TransportCommand command);
  daw::Result<ReplyReceiver<EngineReply>> send_mirror_runtime_patch(
      mirror::MirrorRuntimePatch patch);
  // The start's own reply channel replaces any it carries.
  daw::Result<ReplyReceiver<EngineReply>> send_recording_start(
      engine_command::RecordingStart start);
  // Answered while the engine dispatches it.
  daw::Result<ReplyReceiver<protocol::AutomationWriteLockReply>>
  send_automation_write_locks(protocol::AutomationWriteLockReplaceRequest request);

  daw::Result<std::shared_ptr<EngineTransportSink>> command_sender();
  std::shared_ptr<const daw::ProcessTimeline> shared_timeline();
  daw::transport::TransportSnapshot transport_snapshot();

  // Stops the running engine (Shutdown, join) without holding the slot's lock while joining.
  void take_and_stop();

 private:
  template <typename T>
  daw::Result<ReplyReceiver<T>> send_with_reply(EngineCommand command, ReplyReceiver<T> receiver);

  std::shared_ptr<TransportSnapshotSlot> snapshot_ = make_transport_snapshot_slot();
  std::shared_ptr<SharedTimelineSlot> timeline_ = make_shared_timeline_slot();
  daw::PoisonMutex<std::optional<EngineThreadHandle>> running_{"running engine"};
  daw::PoisonMutex<std::shared_ptr<RealMixerInputSourceFactory>> input_factory_{"input factory"};
  daw::PoisonMutex<std::shared_ptr<recording::RecordingLatencyRegistry>> latency_registry_{
      "recording latency registry"};
  daw::PoisonMutex<std::shared_ptr<PluginRetireQueue>> retire_queue_{"plugin retire queue"};
  daw::PoisonMutex<std::shared_ptr<AraStatusRecorder>> ara_status_{"ara bridge registry"};
  daw::midi_io::MidiInputOpener midi_input_opener_;
};

}  // namespace korvanel::runtime

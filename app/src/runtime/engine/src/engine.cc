/*
 * Engine keeps at most one engine thread, reached only through the sender of a command channel
 * held in running_ under a poison-aware lock. start and open_without_thread first stop whatever
 * runs, then make a fresh channel and install a new EngineThreadHandle. send and the send_*
 * helpers post commands through that sender and hand back a reply receiver when one is needed. The
 * setter slots (input factory, retire queue, latency registry, ARA status recorder) are copied
 * into the thread's arguments at start, so a value set later takes effect only at the next start.
 * The timeline and snapshot slots are shared with the thread and read here.
 */
#include "korvanel/runtime/engine/engine.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/log.h"
#include "korvanel/runtime/engine/engine_event_hub.h"
#include "korvanel/runtime/engine/engine_thread.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::runtime {

namespace {

// sender.send hands the command back when the channel refuses it, so a truthy result is the
// failure case and becomes kClosedChannelText; an empty Status means the command was queued.
daw::Status send_on(EngineCommandSender& sender, EngineCommand command) {
  // A refused command comes back and is dropped here, reply sender and all.
  if (sender.send(std::move(command))) return daw::fail(kClosedChannelText);
  return {};
}

// A setter whose slot is poisoned drops the new object.
template <typename T>
bool replace_slot(daw::PoisonMutex<std::shared_ptr<T>>& slot, std::shared_ptr<T> value) {
  // Returns whether the slot already held an object before this call; a poisoned lock yields
  // false. None of the Engine setters use the result.
  auto held = slot.lock();
  if (!held) return false;
  const bool was_set = **held != nullptr;
  **held = std::move(value);
  return was_set;
}

// Hands out a copy of the shared pointer, so the caller shares ownership with the slot; a poisoned
// lock gives null instead of an error.
template <typename T>
std::shared_ptr<T> clone_slot(daw::PoisonMutex<std::shared_ptr<T>>& slot) {
  auto held = slot.lock();
  return held ? **held : nullptr;
}

}  // namespace

daw::Status EngineTransportSink::request(AraTransportRequest request) {
  return send_on(sender_, engine_command::AraTransport{request});
}

EngineThreadHandle::EngineThreadHandle(EngineCommandSender sender, std::thread thread)
    : sender_(std::move(sender)), thread_(std::move(thread)) {}

// This handle's own engine is shut down and joined before the other's sender and thread are taken,
// so a joinable thread is never overwritten. Self-assignment is skipped, since shutting down first
// would stop the very thread being kept.
EngineThreadHandle& EngineThreadHandle::operator=(EngineThreadHandle&& other) noexcept {
  if (this != &other) {
    shutdown();
    sender_ = std::move(other.sender_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// For a handle made by open_without_thread the thread is not joinable, so only the Shutdown
// command is sent and is left for whoever drains the receiver.
void EngineThreadHandle::shutdown() {
  (void)send_on(sender_, engine_command::Shutdown{});
  // The thread's failure, if any, ended with it; nothing to report here.
  if (thread_.joinable()) thread_.join();
}

Engine::Engine() = default;

Engine::~Engine() {
  take_and_stop();
}

// Unlike the other setters this one logs when it replaces a factory already set; a poisoned lock
// drops the new factory without a log line.
void Engine::set_input_factory(std::shared_ptr<RealMixerInputSourceFactory> factory) {
  auto held = input_factory_.lock();
  if (!held) return;
  if (**held) {
    daw::log_line("[engine] ",
                  "set_input_factory called more than once; overwriting (this is unexpected in "
                  "production)");
  }
  **held = std::move(factory);
}

void Engine::set_plugin_retire_queue(std::shared_ptr<PluginRetireQueue> queue) {
  (void)replace_slot(retire_queue_, std::move(queue));
}

void Engine::set_recording_latency_registry(std::shared_ptr<recording::RecordingLatencyRegistry> registry) {
  (void)replace_slot(latency_registry_, std::move(registry));
}

void Engine::set_ara_status_recorder(std::shared_ptr<AraStatusRecorder> recorder) {
  (void)replace_slot(ara_status_, std::move(recorder));
}

// Any running engine is stopped before the new channel is made, so a previous thread from this
// Engine is not left running beside the new one.
void Engine::start(EngineStartOptions options) {
  take_and_stop();

  // The sender is copied into args.own_sender, letting the thread post commands to itself, and the
  // original goes into the handle installed below.
  ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
  EngineThreadArgs args;
  args.events = std::move(options.events);
  args.recordings_base = std::move(options.recordings_base);
  args.audio = std::move(options.audio);
  args.midi_backend = std::move(options.midi_backend);
  args.midi_input_opener = midi_input_opener_;
  args.input_factory = clone_slot(input_factory_);
  args.latency_registry = clone_slot(latency_registry_);
  args.retire_queue = clone_slot(retire_queue_);
  args.snapshot_slot = snapshot_;
  // The shared timeline is reset to an empty ProcessTimeline before the thread starts, so
  // shared_timeline gives an empty one rather than the previous run's; if that lock is poisoned
  // the old value stays.
  if (auto timeline = timeline_->lock())
    **timeline = std::make_shared<const daw::ProcessTimeline>();
  args.timeline_slot = timeline_;
  args.ara_status = clone_slot(ara_status_);
  args.own_sender = channel.sender;
  args.commands = std::move(channel.receiver);

  std::thread thread;
  // Failing to create the thread ends the process through daw::fatal instead of leaving the engine
  // half started.
  try {
    thread =
        std::thread([args = std::move(args)]() mutable { run_engine_thread(std::move(args)); });
  } catch (const std::system_error&) {
    daw::fatal("spawn engine thread");
  }
  // Named from here, so the name is in place once start returns.
  pthread_setname_np(thread.native_handle(), "daw-engine");

  // An engine another caller started meanwhile is stopped, outside the lock.
  std::optional<EngineThreadHandle> previous;
  {
    auto running = running_.lock();
    // A poisoned lock here would leave the spawned thread with no handle to stop it, so the
    // process ends instead.
    if (!running) daw::fatal("spawn engine thread: the running engine's lock is poisoned");
    previous = std::exchange(**running, std::nullopt);
    (**running).emplace(std::move(channel.sender), std::move(thread));
  }
}

// Installs a channel with no thread behind it and returns the receiver, so the caller drives the
// commands itself; send, the reply helpers and command_sender then work as after start.
EngineCommandReceiver Engine::open_without_thread() {
  take_and_stop();
  ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
  std::optional<EngineThreadHandle> previous;
  {
    auto running = running_.lock();
    if (!running) daw::fatal("open the engine channel: the running engine's lock is poisoned");
    previous = std::exchange(**running, std::nullopt);
    (**running).emplace(std::move(channel.sender), std::thread());
  }
  return std::move(channel.receiver);
}

// running_ stays locked for the whole send, so a concurrent start or take_and_stop cannot swap the
// sender out during it.
daw::Status Engine::send(EngineCommand command) {
  auto running = running_.lock();
  if (!running) return daw::fail(kPoisonedLockText);
  if (!**running) return daw::fail(kEngineNotStartedText);
  return send_on((**running)->sender(), std::move(command));
}

// The receiver is made before the send because its sender travels inside the command; on a failed
// send the receiver is dropped and only the error is returned.
template <typename T>
daw::Result<ReplyReceiver<T>> Engine::send_with_reply(EngineCommand command,
                                                      ReplyReceiver<T> receiver) {
  daw::Status sent = send(std::move(command));
  if (!sent) return daw::fail(sent.error());
  return receiver;
}

daw::Result<ReplyReceiver<EngineReply>> Engine::send_transport_with_reply(
    TransportCommand command) {
  ReplyChannel<EngineReply> reply = make_reply_channel<EngineReply>();
  return send_with_reply(
      engine_command::TransportWithReply{std::move(reply.sender), std::move(command)},
      std::move(reply.receiver));
}

daw::Result<ReplyReceiver<EngineReply>> Engine::send_mirror_runtime_patch(
    mirror::MirrorRuntimePatch patch) {
  ReplyChannel<EngineReply> reply = make_reply_channel<EngineReply>();
  return send_with_reply(engine_command::MirrorPatch{std::move(reply.sender), std::move(patch)},
                         std::move(reply.receiver));
}

daw::Result<ReplyReceiver<EngineReply>> Engine::send_recording_start(
    engine_command::RecordingStart start) {
  ReplyChannel<EngineReply> reply = make_reply_channel<EngineReply>();
  // The fresh reply sender replaces whatever reply the caller's RecordingStart carried.
  start.reply = std::move(reply.sender);
  return send_with_reply(std::move(start), std::move(reply.receiver));
}

daw::Result<ReplyReceiver<protocol::AutomationWriteLockReply>>
Engine::send_automation_write_locks(
    protocol::AutomationWriteLockReplaceRequest request) {
  auto reply = make_reply_channel<protocol::AutomationWriteLockReply>();
  auto replacement = std::make_unique<engine_command::AutomationWriteLockReplacement>(
      engine_command::AutomationWriteLockReplacement{std::move(reply.sender), std::move(request)});
  return send_with_reply(engine_command::ReplaceAutomationWriteLocks{std::move(replacement)},
                         std::move(reply.receiver));
}

// The sink keeps a copy of the current engine's sender; a later start or open_without_thread makes
// a new channel, and this sink still points at the old one.
daw::Result<std::shared_ptr<EngineTransportSink>> Engine::command_sender() {
  auto running = running_.lock();
  if (!running) return daw::fail(kPoisonedLockText);
  if (!**running) return daw::fail(kEngineNotStartedText);
  return std::make_shared<EngineTransportSink>((**running)->sender());
}

// A poisoned timeline lock yields a fresh empty timeline rather than an error.
std::shared_ptr<const daw::ProcessTimeline> Engine::shared_timeline() {
  auto timeline = timeline_->lock();
  if (!timeline) return std::make_shared<const daw::ProcessTimeline>();
  return **timeline;
}

// Gives a default snapshot when the lock is poisoned or nothing has been published yet, otherwise
// a copy of the published one.
daw::transport::TransportSnapshot Engine::transport_snapshot() {
  auto snapshot = snapshot_->lock();
  if (!snapshot || !**snapshot) return {};
  return ***snapshot;
}

// A poisoned lock returns without stopping anything. The handle is taken out under the lock, so a
// second caller finds the slot empty and has nothing to stop.
void Engine::take_and_stop() {
  std::optional<EngineThreadHandle> handle;
  {
    auto running = running_.lock();
    if (!running) return;
    handle = std::exchange(**running, std::nullopt);
  }
  // Joined outside the lock, so senders are never held up behind the join.
  if (handle) handle->shutdown();
}

}  // namespace korvanel::runtime

/*
 * Keeps an audio output stream open on a dedicated thread. spawn_output_stream_owner starts the
 * thread, which opens the stream through the backend and sends back the device id, format and
 * alive flag through a promise. The spawning caller blocks until that reply arrives. The thread
 * then parks on a condition variable, waking every kPark to refresh the stream's alive state,
 * until stop sets the shared flag and joins it. The stream and backend are released on that
 * thread.
 */
#include "korvanel/runtime/output_stream_owner.h"

#include <pthread.h>

#include <future>
#include <system_error>

namespace korvanel::runtime {

using daw::AudioEngineError;
using daw::audio_device::AliveFlag;
using daw::audio_device::AudioStreamFormat;

namespace {

// What the owner thread hands back once the stream is open.
struct OpenedReply {
  std::string device_id;
  AudioStreamFormat format;
  AliveFlag alive;
};
using Reply = daw::Expected<OpenedReply, AudioEngineError>;

void owner_main(std::promise<Reply> reply,
                std::unique_ptr<daw::audio_device::AudioBackend> backend,
                std::optional<std::string> device_id, AudioStreamFormat requested,
                std::unique_ptr<daw::audio_device::AudioRenderCallback> callback,
                std::shared_ptr<OutputStreamOwner::StopControl> control) {
  pthread_setname_np(pthread_self(), "kvl-outstream");
  auto opened = backend->open_output_stream(device_id, requested, std::move(callback));
  if (!opened) {
    reply.set_value(daw::Unexpected(std::move(opened).error()));
    return;
  }
  AliveFlag alive = opened->stream->alive_flag();
  // A stream without its own flag still gets one, so the owner always holds a valid flag.
  if (!alive) alive = daw::audio_device::make_alive_flag();
  reply.set_value(OpenedReply{opened->device_id, opened->format, alive});
  const auto stopping = [&] { return control->stop.load(std::memory_order_acquire); };
  for (;;) {
    {
      std::unique_lock lock(control->mutex);
      // wait_for returns the predicate's value: true means stop was requested, false means the
      // wait timed out.
      if (control->wake.wait_for(lock, OutputStreamOwner::kPark, stopping)) break;
    }
    // Some libraries never report a device or server that went away: each wake-up asks the
    // stream whether it still runs, which clears the alive flag when it does not.
    opened->stream->refresh_alive();
  }
  // The stream is released before the backend that opened it.
  opened->stream.reset();  // clears the alive flag and closes the stream
  backend.reset();
}

}  // namespace

OutputStreamOwner::OutputStreamOwner(std::string device_id, AudioStreamFormat format,
                                     AliveFlag alive, std::shared_ptr<StopControl> control,
                                     std::thread thread)
    : device_id_(std::move(device_id)),
      format_(format),
      alive_(std::move(alive)),
      control_(std::move(control)),
      thread_(std::move(thread)) {}

OutputStreamOwner& OutputStreamOwner::operator=(OutputStreamOwner&& other) noexcept {
  if (this != &other) {
    // The thread owned so far is stopped and joined before this object takes over other's.
    stop();
    device_id_ = std::move(other.device_id_);
    format_ = other.format_;
    alive_ = std::move(other.alive_);
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
    // Moving out of an optional leaves it engaged, so it is reset explicitly.
    other.thread_.reset();
  }
  return *this;
}

void OutputStreamOwner::stop() noexcept {
  if (!control_) return;
  {
    // Setting the flag under the mutex the owner waits on means the owner cannot check the
    // predicate and then sleep past this notify.
    std::lock_guard lock(control_->mutex);
    control_->stop.store(true, std::memory_order_release);
  }
  if (!thread_) return;
  std::thread thread = std::move(*thread_);
  thread_.reset();
  control_->wake.notify_all();
  // stop can run twice: the second call finds thread_ empty and only sets the flag again.
  if (thread.joinable()) thread.join();
}

daw::Expected<OutputStreamOwner, AudioEngineError> spawn_output_stream_owner(
    std::unique_ptr<daw::audio_device::AudioBackend> backend, std::optional<std::string> device_id,
    AudioStreamFormat requested,
    std::unique_ptr<daw::audio_device::AudioRenderCallback> callback) {
  std::promise<Reply> promise;
  std::future<Reply> reply = promise.get_future();
  auto control = std::make_shared<OutputStreamOwner::StopControl>();
  std::thread thread;
  try {
    thread = std::thread([promise = std::move(promise), backend = std::move(backend),
                          device_id = std::move(device_id), requested,
                          callback = std::move(callback), control]() mutable {
      try {
        owner_main(std::move(promise), std::move(backend), std::move(device_id), requested,
                   std::move(callback), control);
      } catch (...) {
        // A thread that failed before replying leaves a broken promise behind.
      }
    });
  } catch (const std::system_error& error) {
    return daw::Unexpected(
        AudioEngineError::stream_build_failed(std::string("spawn output stream: ") + error.what()));
  }
  Reply answer = [&]() -> Reply {
    try {
      return reply.get();
    } catch (const std::future_error&) {
      return daw::Unexpected(AudioEngineError::stream_build_failed(
          "output stream owner terminated unexpectedly"));
    }
  }();
  if (!answer) {
    // The thread is joined before returning, so no thread outlives a failed spawn.
    control->stop.store(true, std::memory_order_release);
    control->wake.notify_all();
    thread.join();
    return daw::Unexpected(std::move(answer).error());
  }
  OpenedReply opened = std::move(answer).value();
  return OutputStreamOwner(std::move(opened.device_id), opened.format, std::move(opened.alive),
                           std::move(control), std::move(thread));
}

}  // namespace korvanel::runtime

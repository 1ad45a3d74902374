#pragma once

// The plug-in control worker: the thread that runs state operations on instances the audio
// thread owns. A requester hands it a request through the `ControlClient` (a bounded queue
// of 16, never blocking); the worker asks the callback to lend the instance out of its slot,
// runs the state call on it, gives it back, and answers only once the callback took it back.
// One lend at a time; the rings are polled every millisecond.
//
// Shut-down sets the stop flag, queues a Shutdown and joins. A lend still outstanding is
// settled first: an instance the worker holds, or one lent after the requester was told the
// engine stopped, goes back to its slot while the callback still serves. Only when the stream
// has died too does the worker stop waiting; what it could not hand back is quarantined
// (never released, one "[plugin] " line) so shut-down never hangs on a dead device.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_instance.h"
#include "korvanel/runtime/channel.h"
#include "korvanel/runtime/plugin_control.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::runtime {

inline constexpr std::size_t kControlRequestSlots = 16;

inline constexpr std::string_view kRestoreBeforeDetach =
    "plugin control protocol received restore before detach";
inline constexpr std::string_view kDetachedTwice = "plugin control protocol detached twice";
inline constexpr std::string_view kSpawnControlWorker = "spawn plugin control worker: ";

using StateBytes = std::vector<std::uint8_t>;

// A successful answer: what the operation gave, with the request's id and revision.
template <typename Payload>
struct ControlAnswer {
  Payload payload;
  std::uint64_t request_id = 0;
  std::uint64_t revision = 0;
};
using ComponentStateAnswer = ControlAnswer<StateBytes>;
// Absent when the plug-in keeps no separate controller state.
using ControllerStateAnswer = ControlAnswer<std::optional<StateBytes>>;
using StateBundleAnswer = ControlAnswer<daw::plugin::PluginStateBundle>;
using SetStateAnswer = ControlAnswer<std::monostate>;

template <typename Answer>
using ControlReply = daw::Expected<Answer, daw::AudioEngineError>;

// What a request operation leaves the requester: the one-answer receiver and the two numbers
// the answer must carry back.
template <typename Answer>
struct PendingControlReply {
  ReplyReceiver<ControlReply<Answer>> receiver;
  std::uint64_t request_id = 0;
  std::uint64_t revision = 0;
};

// A request that only reads the instance's state. Declared outside `ControlRequest`: nested,
// its member initialisers were needed while that class was still incomplete (the variant
// asks whether its first kind is default-constructible), and Clang 14 then silently marked
// the kind broken and never emitted the worker's code for it (an undefined symbol at link).
template <typename Answer>
struct ControlReadRequest {
  ReplySender<ControlReply<Answer>> reply;
  ControlTarget target;
  std::uint64_t request_id = 0;
  std::uint64_t revision = 0;
};

struct ControlRequest {
  using GetState = ControlReadRequest<ComponentStateAnswer>;
  using GetControllerState = ControlReadRequest<ControllerStateAnswer>;
  using GetStateBundle = ControlReadRequest<StateBundleAnswer>;
  struct SetState {
    ReplySender<ControlReply<SetStateAnswer>> reply;
    ControlTarget target;
    std::uint64_t request_id = 0;
    std::uint64_t revision = 0;
    StateBytes state;
  };
  struct Shutdown {};

  std::variant<GetState, SetState, GetControllerState, GetStateBundle, Shutdown> body;
};

// Shared by the client and its worker.
struct ControlWorkerFlags {
  std::atomic<bool> stop{false};    // written once, by shutdown
  std::atomic<bool> running{true};  // cleared when the worker leaves or is shut down
  // Where the instances the worker may not give back go (their slot gone with a replaced
  // mixer, a lend nobody waits for): the main thread's retire queue once the runtime has one.
  std::atomic<std::shared_ptr<RetireQueueCell>> retire_cell;
};

class ControlClient {
 public:
  template <typename Answer>
  using Submitted = daw::Expected<PendingControlReply<Answer>, daw::AudioEngineError>;

  ControlClient(Sender<ControlRequest> requests, std::shared_ptr<ControlWorkerFlags> flags,
                std::thread worker);
  // Shuts the worker down.
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // From any thread, never blocking: "audio command queue is full" with 16 requests queued,
  // "audio engine not started" once the worker has gone. A refused request is dropped.
  Submitted<ComponentStateAnswer> get_state(ControlTarget target, std::uint64_t revision);
  Submitted<ControllerStateAnswer> get_controller_state(ControlTarget target,
                                                        std::uint64_t revision);
  Submitted<StateBundleAnswer> get_state_bundle(ControlTarget target, std::uint64_t revision);
  Submitted<SetStateAnswer> set_state(ControlTarget target, std::uint64_t revision,
                                      StateBytes state);

  // Stop flag, Shutdown request, join; once. Requests queued behind it are dropped with the
  // worker's receiver, their requesters see the reply channel closed.
  void shutdown();
  // From now on the instances the worker may not give back are released on the main thread.
  void hand_plugins_to(std::shared_ptr<RetireQueueCell> cell) {
    flags_->retire_cell.store(std::move(cell), std::memory_order_release);
  }
  // The control worker's running flag: true from the spawn until the worker leaves.
  bool running() const noexcept { return flags_->running.load(std::memory_order_acquire); }

 private:
  template <typename Request, typename Answer, typename... Extra>
  Submitted<Answer> submit(ControlTarget target, std::uint64_t revision, Extra&&... extra);

  Sender<ControlRequest> requests_;
  std::shared_ptr<ControlWorkerFlags> flags_;
  std::optional<std::thread> worker_;
  std::atomic<std::uint64_t> next_request_id_{1};
};

// Starts "plugin-control" (OS name "kvl-plugin-ctl") over the worker's ring ends. `stream_alive`
// is the output stream's alive flag: once the stop flag is set and the stream is dead the
// worker no longer waits for the callback. Fails with "audio io error: spawn plugin control
// worker: " and the system's text when the thread cannot start.
daw::Expected<std::unique_ptr<ControlClient>, daw::AudioEngineError> spawn_plugin_control_worker(
    ControlWorkerEnds ends, daw::audio_device::AliveFlag stream_alive);

// Instances the worker could not hand back at shut-down (the stream had died), this process.
std::uint64_t plugin_control_quarantined();

}  // namespace korvanel::runtime

// The worker thread: one request at a time, one lend at a time. An instance lent to the
// worker is called only here, between the callback's Detached and the Restore; the requester
// hears back only after the callback has answered the Restore.

#include "korvanel/runtime/plugin_control_worker.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/os_error.h"
#include "daw/plugin_api/plugin_instance_holder.h"

namespace korvanel::runtime {
namespace {

using daw::AudioEngineError;
using daw::engine::PluginInstancePtr;

constexpr auto kPoll = std::chrono::milliseconds(1);

std::atomic<std::uint64_t> g_quarantined{0};

std::uint64_t transaction_of(const ControlResponse& response) {
  return std::visit([](const auto& body) { return body.transaction; }, response.body);
}

// The only place where the worker ends an instance's life: on the main thread through the
// runtime's retire queue when it has one, else here.
void destroy_and_free(PluginInstancePtr instance, const ControlWorkerFlags& flags) {
  if (!instance) return;
  if (std::shared_ptr<RetireQueueCell> cell = flags.retire_cell.load(std::memory_order_acquire)) {
    std::shared_ptr<PluginRetireQueue> queue;
    if (auto held = cell->lock()) queue = **held;
    if (queue) {
      ReclaimItem item;
      item.payload.emplace<ReclaimItem::kPluginInstance>(
          daw::engine::EffectSlotParts::make(std::move(instance)));
      queue->push(std::move(item));
      return;
    }
  }
  (void)instance->destroy();
  instance.reset();
}

AudioEngineError io(std::string_view text) {
  return AudioEngineError::io(std::string(text));
}

// Where the worker leaves what it could not hand back: never released, not even at exit.
struct QuarantinedRings {
  ControlCommandRing::Producer commands;
  ControlResponseRing::Consumer responses;
};

// What one state request asks of the lent instance, and how its answer is built.
template <typename Request>
struct Operation;

template <>
struct Operation<ControlRequest::GetState> {
  static daw::Expected<StateBytes, daw::plugin::PluginError> run(daw::plugin::PluginInstance& it,
                                                                 ControlRequest::GetState&) {
    return it.get_state();
  }
};
template <>
struct Operation<ControlRequest::GetControllerState> {
  static daw::Expected<std::optional<StateBytes>, daw::plugin::PluginError> run(
      daw::plugin::PluginInstance& it, ControlRequest::GetControllerState&) {
    return it.get_controller_state();
  }
};
template <>
struct Operation<ControlRequest::GetStateBundle> {
  static daw::Expected<daw::plugin::PluginStateBundle, daw::plugin::PluginError> run(
      daw::plugin::PluginInstance& it, ControlRequest::GetStateBundle&) {
    return it.capture_state_bundle();
  }
};
template <>
struct Operation<ControlRequest::SetState> {
  static daw::Expected<std::monostate, daw::plugin::PluginError> run(
      daw::plugin::PluginInstance& it, ControlRequest::SetState& request) {
    StateBytes state = std::move(request.state);
    auto written = it.set_state(state);
    if (!written) return daw::Unexpected(std::move(written).error());
    // A controller that reports the restored values as edits leaves them pending for the
    // processor; handing them over now lets the next state capture pass its flush fence.
    (void)it.flush_parameters();
    return std::monostate{};
  }
};

class Worker {
 public:
  Worker(Receiver<ControlRequest> requests, ControlWorkerEnds ends,
         std::shared_ptr<ControlWorkerFlags> flags, daw::audio_device::AliveFlag alive)
      : requests_(std::move(requests)),
        commands_(std::move(ends.commands)),
        responses_(std::move(ends.responses)),
        flags_(std::move(flags)),
        alive_(std::move(alive)) {}

  void run() {
    while (!leaving_) {
      auto received = requests_.receive();
      if (received.status != ReceiveStatus::Value) break;  // every sender gone
      ControlRequest& request = *received.value;
      if (stopped()) {
        std::visit([this](auto& body) { refuse_stopped(body); }, request.body);
        break;
      }
      if (std::holds_alternative<ControlRequest::Shutdown>(request.body)) break;
      std::visit([this](auto& body) { serve(body); }, request.body);
    }
    flags_->running.store(false, std::memory_order_release);
  }

 private:
  bool stopped() const { return flags_->stop.load(std::memory_order_acquire); }
  bool stream_dead() const { return !alive_ || !alive_->load(std::memory_order_acquire); }
  // The restore wait's bound: nobody will serve the rings again.
  bool abandoned() const { return stopped() && stream_dead(); }

  template <typename Request>
  static void answer(Request& request, auto reply) {
    (void)std::move(request.reply).send(std::move(reply));  // a requester gone: dropped
  }

  void refuse_stopped(ControlRequest::Shutdown&) {}
  template <typename Request>
  void refuse_stopped(Request& request) {
    answer(request, daw::Unexpected(AudioEngineError::not_started()));
  }

  void serve(ControlRequest::Shutdown&) {}

  template <typename Request>
  void serve(Request& request) {
    const std::uint64_t transaction = next_transaction_++;
    const auto not_started = [&] {
      answer(request, daw::Unexpected(AudioEngineError::not_started()));
    };
    if (stopped()) return not_started();
    ControlCommand detach{ControlCommand::Detach{transaction, request.revision, request.target}};
    while (auto refused = commands_.push(std::move(detach))) {
      detach = std::move(*refused);
      std::this_thread::sleep_for(kPoll);
      if (stopped()) return not_started();
    }

    std::optional<ControlResponse> lent = await_lend(transaction);
    if (!lent) {
      not_started();
      return settle(transaction);
    }
    if (std::holds_alternative<ControlResponse::Restored>(lent->body)) {
      return answer(request, daw::Unexpected(io(kRestoreBeforeDetach)));
    }
    if (auto* refused = std::get_if<ControlResponse::Rejected>(&lent->body)) {
      destroy_and_free(std::move(refused->instance), *flags_);
      return answer(request, daw::Unexpected(io(control_reject_text(refused->reason))));
    }
    PluginInstancePtr instance =
        std::move(std::get<ControlResponse::Detached>(lent->body).instance);

    auto result = Operation<Request>::run(*instance, request);
    auto back = give_back(std::move(instance), transaction, request.revision, request.target);
    if (!back) return answer(request, daw::Unexpected(std::move(back).error()));
    // The instance is back in its slot; an edit that landed meanwhile voids the answer.
    if (*back != request.revision) {
      return answer(
          request, daw::Unexpected(io(control_reject_text(ControlRejectReason::kRevisionChanged))));
    }
    if (!result) return answer(request, daw::Unexpected(io(result.error().to_string())));
    using Answer = ControlAnswer<typename decltype(result)::value_type>;
    answer(request, Answer{std::move(*result), request.request_id, request.revision});
  }

  // Waits for the answer to a lend; none once the stop flag is set.
  std::optional<ControlResponse> await_lend(std::uint64_t transaction) {
    for (;;) {
      if (stopped()) return std::nullopt;
      if (auto response = poll(transaction)) return response;
    }
  }

  // Waits for the answer to `transaction` while anyone may still serve the rings.
  std::optional<ControlResponse> await_serving(std::uint64_t transaction) {
    for (;;) {
      // Judged before the look, so an answer pushed before the stream died is still seen.
      const bool last_look = abandoned();
      if (auto response = poll(transaction)) return response;
      if (last_look) return std::nullopt;
    }
  }

  // One look at the response ring: the answer to `transaction`, or none after a 1 ms sleep
  // on an empty ring. Answers to abandoned transactions are disposed of on the way.
  std::optional<ControlResponse> poll(std::uint64_t transaction) {
    while (auto response = responses_.pop()) {
      if (transaction_of(*response) == transaction) return response;
      dispose_stale(std::move(*response));
    }
    std::this_thread::sleep_for(kPoll);
    return std::nullopt;
  }

  void dispose_stale(ControlResponse response) {
    if (auto* detached = std::get_if<ControlResponse::Detached>(&response.body)) {
      destroy_and_free(std::move(detached->instance), *flags_);
    } else if (auto* refused = std::get_if<ControlResponse::Rejected>(&response.body)) {
      destroy_and_free(std::move(refused->instance), *flags_);
    }
  }

  // Hands the instance back. The callback's current revision once it is in its slot, else
  // the error to answer; the stop flag is not looked at while the stream lives.
  daw::Expected<std::uint64_t, AudioEngineError> give_back(PluginInstancePtr instance,
                                                           std::uint64_t transaction,
                                                           std::uint64_t revision,
                                                           ControlTarget target) {
    ControlCommand restore{
        ControlCommand::Restore{std::move(instance), transaction, revision, target}};
    while (auto refused = commands_.push(std::move(restore))) {
      restore = std::move(*refused);
      if (abandoned()) {
        quarantine_instance(std::move(std::get<ControlCommand::Restore>(restore.body).instance));
        return daw::Unexpected(AudioEngineError::not_started());
      }
      std::this_thread::sleep_for(kPoll);
    }
    std::optional<ControlResponse> answered = await_serving(transaction);
    if (!answered) {
      quarantine_rings();
      return daw::Unexpected(AudioEngineError::not_started());
    }
    if (auto* restored = std::get_if<ControlResponse::Restored>(&answered->body)) {
      return restored->revision;
    }
    if (auto* detached = std::get_if<ControlResponse::Detached>(&answered->body)) {
      destroy_and_free(std::move(detached->instance), *flags_);
      return daw::Unexpected(io(kDetachedTwice));
    }
    auto& refused = std::get<ControlResponse::Rejected>(answered->body);
    destroy_and_free(std::move(refused.instance), *flags_);
    return daw::Unexpected(io(control_reject_text(refused.reason)));
  }

  // After a lend the requester no longer waits for: whatever the callback lends is handed
  // straight back, so the slot does not stay empty.
  void settle(std::uint64_t transaction) {
    std::optional<ControlResponse> lent = await_serving(transaction);
    if (!lent) return;  // the stream died: a lend still parked there holds no instance
    if (auto* detached = std::get_if<ControlResponse::Detached>(&lent->body)) {
      const std::uint64_t revision = detached->revision;
      const ControlTarget target = detached->target;
      (void)give_back(std::move(detached->instance), transaction, revision, target);
    } else {
      dispose_stale(std::move(*lent));
    }
  }

  void report_quarantine() {
    daw::log_line("[plugin] ",
                  "plugin-control: output stream gone while an instance was lent out; "
                  "instance quarantined");
    g_quarantined.fetch_add(1, std::memory_order_relaxed);
    leaving_ = true;
  }

  void quarantine_instance(PluginInstancePtr instance) {
    daw::plugin::keep_quarantined(std::move(instance));
    report_quarantine();
  }

  // The instance is in one of the rings (or its answer is): both halves are kept forever,
  // so nothing inside them is ever released.
  void quarantine_rings() {
    daw::plugin::keep_quarantined(std::make_shared<QuarantinedRings>(
        QuarantinedRings{std::move(commands_), std::move(responses_)}));
    report_quarantine();
  }

  Receiver<ControlRequest> requests_;
  ControlCommandRing::Producer commands_;
  ControlResponseRing::Consumer responses_;
  std::shared_ptr<ControlWorkerFlags> flags_;
  daw::audio_device::AliveFlag alive_;
  std::uint64_t next_transaction_ = 1;
  bool leaving_ = false;
};

}  // namespace

std::uint64_t plugin_control_quarantined() {
  return g_quarantined.load(std::memory_order_relaxed);
}

daw::Expected<std::unique_ptr<ControlClient>, AudioEngineError> spawn_plugin_control_worker(
    ControlWorkerEnds ends, daw::audio_device::AliveFlag stream_alive) {
  auto [sender, receiver] = make_bounded_channel<ControlRequest>(kControlRequestSlots);
  auto flags = std::make_shared<ControlWorkerFlags>();
  auto worker = std::make_unique<Worker>(std::move(receiver), std::move(ends), flags,
                                         std::move(stream_alive));
  std::thread thread;
  try {
    thread = std::thread([worker = std::move(worker)] {
      pthread_setname_np(pthread_self(), "kvl-plugin-ctl");
      worker->run();
    });
  } catch (const std::system_error& error) {
    return daw::Unexpected(io(std::string(kSpawnControlWorker) + daw::os_error_text(error.code())));
  }
  return std::make_unique<ControlClient>(std::move(sender), std::move(flags), std::move(thread));
}

}  // namespace korvanel::runtime

// The requesters' side of the plug-in control worker: each request gets the next id and a
// one-answer channel and is offered to the worker's queue without waiting.

#include <utility>

#include "korvanel/runtime/plugin_control_worker.h"

namespace korvanel::runtime {

ControlClient::ControlClient(Sender<ControlRequest> requests,
                             std::shared_ptr<ControlWorkerFlags> flags, std::thread worker)
    : requests_(std::move(requests)), flags_(std::move(flags)), worker_(std::move(worker)) {}

// Destruction stops and joins the worker thread through shutdown.
ControlClient::~ControlClient() {
  shutdown();
}

// Each request type is built from its reply sender, target, id, revision and any extra arguments,
// in that order. A queue that is full or closed fails at once instead of waiting. On success the
// caller gets the reply receiver together with the id and revision.
template <typename Request, typename Answer, typename... Extra>
ControlClient::Submitted<Answer> ControlClient::submit(ControlTarget target, std::uint64_t revision,
                                                       Extra&&... extra) {
  // Relaxed ordering suffices because ids only need to be distinct, not ordered against other
  // memory.
  const std::uint64_t request_id = next_request_id_.fetch_add(1, std::memory_order_relaxed);
  ReplyChannel<ControlReply<Answer>> reply = make_reply_channel<ControlReply<Answer>>();
  ControlRequest request{Request{std::move(reply.sender), target, request_id, revision,
                                 std::forward<Extra>(extra)...}};
  switch (requests_.offer(std::move(request))) {
    case OfferStatus::Sent:
      break;
    case OfferStatus::Full:
      return daw::Unexpected(daw::AudioEngineError::command_queue_full());
    case OfferStatus::Closed:
      return daw::Unexpected(daw::AudioEngineError::not_started());
  }
  return PendingControlReply<Answer>{std::move(reply.receiver), request_id, revision};
}

ControlClient::Submitted<ComponentStateAnswer> ControlClient::get_state(ControlTarget target,
                                                                        std::uint64_t revision) {
  return submit<ControlRequest::GetState, ComponentStateAnswer>(target, revision);
}

ControlClient::Submitted<ControllerStateAnswer> ControlClient::get_controller_state(
    ControlTarget target, std::uint64_t revision) {
  return submit<ControlRequest::GetControllerState, ControllerStateAnswer>(target, revision);
}

ControlClient::Submitted<StateBundleAnswer> ControlClient::get_state_bundle(
    ControlTarget target, std::uint64_t revision) {
  return submit<ControlRequest::GetStateBundle, StateBundleAnswer>(target, revision);
}

ControlClient::Submitted<SetStateAnswer> ControlClient::set_state(ControlTarget target,
                                                                  std::uint64_t revision,
                                                                  StateBytes state) {
  // Only set_state passes extra data, the state bytes, through submit.
  return submit<ControlRequest::SetState, SetStateAnswer>(target, revision, std::move(state));
}

void ControlClient::shutdown() {
  if (!worker_) return;
  // The stop flag is set first so the worker can see it even when the shutdown message cannot be
  // queued.
  flags_->stop.store(true, std::memory_order_release);
  (void)requests_.offer(ControlRequest{ControlRequest::Shutdown{}});  // full or closed: dropped
  // Joining blocks until the worker returns; running is cleared only after that.
  if (worker_->joinable()) worker_->join();
  // Clearing worker_ makes later calls, the destructor's included, return immediately.
  worker_.reset();
  flags_->running.store(false, std::memory_order_release);
}

}  // namespace korvanel::runtime

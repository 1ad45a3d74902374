/*
 * Implements rejection replies, the one-shot responder and command payloads. Responders share a
 * channel whose atomic flag lets only the first answer be delivered, and a channel destroyed
 * without an answer runs its on_dropped hook.
 */
#include "korvanel/interface/dispatch/invocation.h"

#include "daw/core/json/writer.h"
#include "daw/core/log.h"

namespace korvanel::interface::dispatch {

// The text becomes a quoted, escaped JSON string; the extra 2 reserves room for the two quotes.
Reply Reply::rejection(std::string_view error_text) {
  std::string value;
  value.reserve(error_text.size() + 2);
  daw::json::append_json_string(value, error_text);
  return {Outcome::rejected, std::move(value)};
}

Responder::Channel::~Channel() {
  if (!answered.load(std::memory_order_acquire) && on_dropped) on_dropped();
}

bool Responder::answer(Reply reply) const {
  // A responder without a channel drops the reply but reports success.
  if (channel_ == nullptr) return true;
  // exchange tests and sets in one step, so when two threads answer at once, only one reply is
  // delivered.
  if (channel_->answered.exchange(true, std::memory_order_acq_rel)) {
    daw::log_line("[dispatch] ", "an invocation was answered twice; the second answer is dropped");
    return false;
  }
  channel_->deliver(std::move(reply));
  return true;
}

bool Responder::answered() const {
  return channel_ != nullptr && channel_->answered.load(std::memory_order_acquire);
}

daw::Result<Payload> Payload::parse(std::string_view json_text) {
  // Objects are read with sorted, unique keys; a parse failure is returned as the error.
  auto document = daw::json::Document::parse(json_text, daw::json::ObjectOrder::sorted_unique);
  if (!document) return daw::fail(std::move(document).error());
  return Payload(std::move(document).value());
}

Payload Payload::bytes(std::string data) {
  Payload payload;
  payload.bytes_ = std::move(data);
  payload.is_bytes_ = true;
  return payload;
}

}  // namespace korvanel::interface::dispatch

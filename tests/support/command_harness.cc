/*
 * Runs command-table commands through a dispatcher and turns its asynchronous responder callbacks
 * into a blocking answer. start_payload builds a Responder whose two callbacks fill a shared
 * state, passes it to the dispatcher, and answers unmatched names itself. Pending::wait blocks on
 * that state's condition variable until a reply arrives, the responder is dropped or the time
 * limit passes. call and its variants are start followed at once by wait.
 */
#include "command_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "korvanel/interface/command_table/command_table.h"
#include "korvanel/interface/dispatch/frame_texts.h"

namespace korvanel::testing {

using interface::dispatch::Invocation;
using interface::dispatch::Payload;
using interface::dispatch::Reply;
using interface::dispatch::Responder;

std::string CallAnswer::error() const {
  auto document = daw::json::Document::parse(reply.body);
  // A body that fails to parse, or whose root is not a JSON string, comes back unchanged.
  if (document && document->root().is_string()) return std::string(document->root().as_string());
  return reply.body;
}

// The Pending and both responder callbacks share this state through shared_ptr, so it stays valid
// for whichever of them lasts longest; reply and dropped are written under the mutex.
struct CommandHarness::Pending::Shared {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Reply> reply;
  bool dropped = false;
  bool handled = false;
  std::string name;
};

CommandHarness::CommandHarness() : CommandHarness(interface::command_table::all_commands()) {}

CommandHarness::CommandHarness(std::span<const interface::dispatch::CommandEntry> sorted_rows)
    : table_(sorted_rows), dispatcher_(table_, app_) {}

Payload json_payload(std::string_view json) {
  auto payload = Payload::parse(json);
  if (!payload) {
    // On bad text the test is marked failed but goes on with an empty payload.
    ADD_FAILURE() << "test arguments are not JSON: " << payload.error();
    return Payload();
  }
  return std::move(payload).value();
}

CommandHarness::Pending CommandHarness::start(std::string_view name,
                                              std::string_view json_arguments) {
  return start_payload(name, json_payload(json_arguments));
}

CommandHarness::Pending CommandHarness::start_payload(std::string_view name, Payload payload) {
  Pending pending;
  auto shared = pending.shared_ = std::make_shared<Pending::Shared>();
  shared->name = std::string(name);
  Responder responder(
      [shared](Reply reply) {
        std::lock_guard lock(shared->mutex);
        shared->reply = std::move(reply);
        shared->answered.notify_all();
      },
      [shared] {
        std::lock_guard lock(shared->mutex);
        shared->dropped = true;
        shared->answered.notify_all();
      });
  // The shell keeps a handle of its own, to answer an unmatched name.
  Responder kept = responder;
  shared->handled = dispatcher_.handle(
      Invocation{std::string(name), std::move(payload), "main", std::move(responder)});
  // The not-found rejection goes through the kept copy because the original responder was moved
  // into the invocation.
  if (!shared->handled) {
    kept.answer(Reply::rejection(interface::dispatch::command_not_found_text(name)));
  }
  return pending;
}

bool CommandHarness::Pending::handled() const {
  return shared_->handled;
}

bool CommandHarness::Pending::answered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->reply.has_value();
}

CallAnswer CommandHarness::Pending::wait() {
  std::unique_lock lock(shared_->mutex);
  // wait_for returns false only when the limit passes with neither a reply nor a drop, and that
  // selects the failure text below.
  const bool done = shared_->answered.wait_for(lock, kAnswerLimit, [this] {
    return shared_->reply.has_value() || shared_->dropped;
  });
  CallAnswer answer;
  answer.handled = shared_->handled;
  // A reply wins even if a drop was also recorded; it is copied, so wait can be called again.
  if (shared_->reply) {
    answer.reply = *shared_->reply;
  } else {
    ADD_FAILURE() << "command " << shared_->name
                  << (done ? ": responder dropped without an answer" : ": no answer in time");
    answer.reply = Reply::rejection("harness: no answer");
  }
  return answer;
}

CallAnswer CommandHarness::call(std::string_view name, std::string_view json_arguments) {
  return start(name, json_arguments).wait();
}

CallAnswer CommandHarness::call_payload(std::string_view name, Payload payload) {
  return start_payload(name, std::move(payload)).wait();
}

CallAnswer CommandHarness::call_bytes(std::string_view name, std::string bytes) {
  return call_payload(name, Payload::bytes(std::move(bytes)));
}

}  // namespace korvanel::testing

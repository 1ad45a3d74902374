#pragma once

// A main-thread step that answers: posted from any thread with a one-shot reply channel, the
// poster waiting for the answer at most a bound (30 s for plug-in editor steps). On the main
// thread itself the step runs at once and its answer is there when the post returns.
//
// The step owns the sending half. A step that goes away without sending (dropped unrun when
// the loop is gone, or returning early) closes the channel, so the poster never waits for a
// reply that cannot come; a reply sent after the poster stopped waiting is dropped.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daw/core/expected.h"
#include "korvanel/platform/main_thread_dispatcher.h"

namespace korvanel::platform {

inline constexpr std::chrono::seconds kMainThreadReplyTimeout{30};
inline constexpr std::string_view kReplyTimedOut = "timed out waiting on channel";
inline constexpr std::string_view kReplyDropped = "channel is empty and sending half is closed";

enum class MainThreadWaitFailure { post_failed, timed_out, reply_dropped };

struct MainThreadWaitError {
  MainThreadWaitFailure failure;
  // The dispatcher's text, kReplyTimedOut or kReplyDropped.
  std::string text;
};

namespace detail {
template <typename T>
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool closed = false;
};
}  // namespace detail

// The sending half: send once; destroying it unsent closes the channel.
template <typename T>
class MainThreadReply {
 public:
  explicit MainThreadReply(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  MainThreadReply(MainThreadReply&&) noexcept = default;
  MainThreadReply& operator=(MainThreadReply&&) = delete;
  MainThreadReply(const MainThreadReply&) = delete;
  ~MainThreadReply() { finish(std::nullopt); }

  void send(T value) { finish(std::move(value)); }

 private:
  void finish(std::optional<T> value) {
    if (!slot_) return;
    {
      const std::lock_guard lock(slot_->mutex);
      slot_->value = std::move(value);
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

// Posts `step(MainThreadReply<T>)` and waits for its reply.
template <typename T, typename Step>
daw::Expected<T, MainThreadWaitError> post_and_wait(
    MainThreadDispatcher& dispatcher, Step step,
    std::chrono::milliseconds timeout = kMainThreadReplyTimeout) {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  auto posted = dispatcher.run_on_main_thread(MainThreadTask(
      [step = std::move(step), reply = MainThreadReply<T>(slot)]() mutable {
        step(std::move(reply));
      }));
  if (!posted) {
    return daw::Unexpected(MainThreadWaitError{MainThreadWaitFailure::post_failed, posted.error()});
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->changed.wait_for(lock, timeout, [&] { return slot->closed; })) {
    return daw::Unexpected(
        MainThreadWaitError{MainThreadWaitFailure::timed_out, std::string(kReplyTimedOut)});
  }
  if (!slot->value) {
    return daw::Unexpected(
        MainThreadWaitError{MainThreadWaitFailure::reply_dropped, std::string(kReplyDropped)});
  }
  return std::move(*slot->value);
}

}  // namespace korvanel::platform

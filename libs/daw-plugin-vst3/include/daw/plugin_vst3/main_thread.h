#pragma once

// Getting work done on the UI main thread, where VST3 wants every controller, editor and
// lifecycle call. The application supplies a MainThreadExecutor; dispatch_to_main_thread
// runs a piece of work through it and waits for the result, at most 30 seconds.
//
// Texts (the caller puts them into its StateFailed error):
//   "VST3 controller main-thread dispatch failed: <executor's text>"
//   "VST3 controller main-thread <label> timed out after <elapsed>", elapsed like "30.0012s",
// and on a time-out one diagnostic line:
//   "[vst3] main-thread <label> did not complete within <elapsed> (<reason>); the GUI thread
//    is blocked or the plugin is unresponsive"
// with the reason "timed out waiting on channel" or "channel is empty and sending half is
// closed" (the job was dropped without running).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "daw/core/expected.h"

namespace daw::vst3 {

// A one-shot piece of work that may be moved to another thread.
class MainThreadJob {
 public:
  MainThreadJob() = default;
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, MainThreadJob>) explicit MainThreadJob(F body)
      : body_(std::make_unique<Body<F>>(std::move(body))) {}

  explicit operator bool() const { return body_ != nullptr; }
  // Runs the job once; it and everything it owns are released on the calling thread.
  void run() {
    const std::unique_ptr<Base> body = std::move(body_);
    if (body) body->run();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Body final : Base {
    explicit Body(F f) : function(std::move(f)) {}
    void run() override { function(); }
    F function;
  };
  std::unique_ptr<Base> body_;
};

class MainThreadExecutor {
 public:
  virtual ~MainThreadExecutor() = default;
  // True on the UI main thread.
  virtual bool is_main_thread() const = 0;
  // Has the job run on the main thread: at once when called there, else posted to its
  // event loop. An error text when the job could not be posted (the job is then dropped).
  virtual Status execute(MainThreadJob job) = 0;
};

// Labels of the dispatched operations.
inline constexpr std::string_view kControllerLifecycle = "controller lifecycle";
inline constexpr std::string_view kActivationLifecycle = "activation lifecycle";
inline constexpr std::string_view kDestroyLifecycle = "destroy";

inline constexpr std::chrono::nanoseconds kMainThreadDispatchWait = std::chrono::seconds(30);

// Why a dispatched work did not come back (never a failure of the work itself).
struct DispatchFailure {
  std::string message;
  bool operator==(const DispatchFailure&) const = default;
};

// "30.0012s": seconds with a decimal fraction (up to nine digits, trailing zeros dropped).
std::string elapsed_seconds_text(std::chrono::nanoseconds elapsed);

namespace detail {

inline constexpr std::string_view kTimedOut = "timed out waiting on channel";
inline constexpr std::string_view kSenderClosed = "channel is empty and sending half is closed";

DispatchFailure post_failed(const std::string& executor_text);
// Writes the diagnostic line and gives the time-out failure.
DispatchFailure not_completed(std::string_view label, std::chrono::nanoseconds elapsed,
                              std::string_view reason);

// Room for one result between the job and the waiting caller.
template <typename R>
struct DispatchChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<R> result;
  bool sender_closed = false;
  bool receiver_gone = false;
};

// Owns the sending end: closes it when the job is dropped, run or not.
template <typename R, typename Work>
class DispatchJob {
 public:
  DispatchJob(std::shared_ptr<DispatchChannel<R>> channel, Work work)
      : channel_(std::move(channel)), work_(std::move(work)) {}
  DispatchJob(DispatchJob&&) noexcept = default;
  DispatchJob& operator=(DispatchJob&&) = delete;
  ~DispatchJob() {
    if (!channel_) return;
    const std::lock_guard lock(channel_->mutex);
    channel_->sender_closed = true;
    channel_->changed.notify_all();
  }

  void operator()() {
    std::optional<R> result;
    try {
      result.emplace(work_());
    } catch (...) {
      // A work that throws never answers: the dropped job closes the channel, and the
      // caller hears "sending half is closed" instead of the exception crossing the loop.
      return;
    }
    const std::lock_guard lock(channel_->mutex);
    // Nobody waits any more: the result dies with this frame, on the main thread, after
    // the lock is released.
    if (channel_->receiver_gone) return;
    channel_->result.emplace(std::move(*result));
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<DispatchChannel<R>> channel_;
  Work work_;
};

}  // namespace detail

// Runs `work` on the main thread and gives its result. Without an executor, or when already
// on the main thread, the work runs at once on the calling thread. Otherwise it is posted
// and the caller waits at most `wait`; a result that comes later is dropped on the main
// thread (its destructor is what disposes of it there).
template <typename Work>
auto dispatch_to_main_thread(MainThreadExecutor* executor, std::string_view label, Work work,
                             std::chrono::nanoseconds wait = kMainThreadDispatchWait)
    -> Expected<std::invoke_result_t<Work&>, DispatchFailure> {
  using R = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<R>, "the work must give a result");
  if (executor == nullptr || executor->is_main_thread()) return work();

  auto channel = std::make_shared<detail::DispatchChannel<R>>();
  const auto start = std::chrono::steady_clock::now();
  Status posted =
      executor->execute(MainThreadJob(detail::DispatchJob<R, Work>(channel, std::move(work))));
  if (!posted) return Unexpected(detail::post_failed(posted.error()));

  std::unique_lock lock(channel->mutex);
  channel->changed.wait_until(lock, start + wait,
                              [&] { return channel->result || channel->sender_closed; });
  if (channel->result) return std::move(*channel->result);
  channel->receiver_gone = true;
  const std::string_view reason =
      channel->sender_closed ? detail::kSenderClosed : detail::kTimedOut;
  lock.unlock();
  return Unexpected(detail::not_completed(label, std::chrono::steady_clock::now() - start, reason));
}

}  // namespace daw::vst3

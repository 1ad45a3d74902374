/*
 * Tests for dispatch_to_main_thread, which runs a job on the main thread and hands its value or an
 * error back to the caller. With no executor, or when the caller already is the main thread, the
 * job runs at once. Otherwise a worker started with std::async waits while the test thread drains
 * the queue with pump or pump_within. The tests also cover a timed-out wait, a queued job
 * discarded when the executor is destroyed, a throwing job and a post after close. LogCapture
 * collects the log lines so each failure can be checked for exactly one line. The last test drives
 * the GLib-backed executor by iterating the default main context.
 */
#include "daw/plugin_vst3/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "daw/core/log.h"
#include "daw/plugin_vst3/glib_main_thread_executor.h"
#include "daw/plugin_vst3/pumped_main_thread_executor.h"

namespace daw::vst3 {
namespace {

using namespace std::chrono_literals;

// A result whose destruction is observed: where it dies shows where an abandoned result is
// disposed of.
struct Tracked {
  // Shared so the test can still read the recorded thread after every Tracked copy is gone.
  std::shared_ptr<std::atomic<std::thread::id>> died_on;
  int value = 0;
  Tracked(std::shared_ptr<std::atomic<std::thread::id>> where, int v)
      : died_on(std::move(where)), value(v) {}
  // Only move construction exists, so anything that carries a Tracked must construct it rather
  // than assign it.
  Tracked(Tracked&& other) noexcept = default;
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    // The defaulted move empties the moved-from pointer, so only the last owner records its
    // thread.
    if (died_on) died_on->store(std::this_thread::get_id());
  }
};

TEST(MainThreadDispatch, RunsAtOnceWithoutAnExecutorOrOnTheMainThread) {
  const auto here = std::this_thread::get_id();
  // A null executor makes the call run the work inline on the calling thread.
  auto result = dispatch_to_main_thread(nullptr, kControllerLifecycle,
                                        [&] { return std::this_thread::get_id() == here; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);

  PumpedMainThreadExecutor executor;
  // The executor was built on this thread, and the test expects the call to run inline here
  // instead of posting.
  auto on_main = dispatch_to_main_thread(&executor, kControllerLifecycle, [] { return 7; });
  ASSERT_TRUE(on_main);
  EXPECT_EQ(*on_main, 7);
  EXPECT_EQ(executor.pending(), 0u);  // no job was posted
}

TEST(MainThreadDispatch, AWorkerWaitsForThePump) {
  PumpedMainThreadExecutor executor;
  const auto main_thread = std::this_thread::get_id();
  // std::launch::async gives a real second thread, so the dispatch has to post and wait.
  auto worker = std::async(std::launch::async, [&] {
    return dispatch_to_main_thread(&executor, kActivationLifecycle, [&] {
      return std::string(std::this_thread::get_id() == main_thread ? "main" : "elsewhere");
    });
  });
  std::size_t ran = 0;
  // At most 100 tries of 100 ms each, about 10 s in all, because the worker may not have posted
  // yet when the first pump starts.
  for (int i = 0; i < 100 && ran == 0; ++i)
    ran = executor.pump_within(100ms);
  EXPECT_EQ(ran, 1u);
  const auto result = worker.get();
  ASSERT_TRUE(result);
  // The closure ran inside pump_within on the test thread, which is the main thread here.
  EXPECT_EQ(*result, "main");
}

TEST(MainThreadDispatch, TimesOutWithItsLineAndDisposesOfTheLateResultOnTheMainThread) {
  PumpedMainThreadExecutor executor;
  LogCapture log;
  auto died_on = std::make_shared<std::atomic<std::thread::id>>();
  auto worker = std::async(std::launch::async, [&] {
    return dispatch_to_main_thread(
        &executor, kControllerLifecycle, [&] { return Tracked(died_on, 1); }, 50ms);
  });
  const auto result = worker.get();  // nobody pumps: the wait ends
  ASSERT_FALSE(result);
  // 50 ms prints as 0.05…s through elapsed_seconds_text, hence the "0." prefix and the trailing
  // 's'.
  const std::string prefix = "VST3 controller main-thread controller lifecycle timed out after 0.";
  EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
  EXPECT_EQ(result.error().message.back(), 's');
  // A timeout logs exactly one line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(
      log.lines()[0].rfind("[vst3] main-thread controller lifecycle did not complete within 0.", 0),
      0u)
      << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("s (timed out waiting on channel); the GUI thread is blocked or "
                                "the plugin is unresponsive"),
            std::string::npos)
      << log.lines()[0];

  // The main thread gets to the job later: the result nobody waits for dies there.
  EXPECT_EQ(executor.pump(), 1u);
  // The late job's value has no waiter left, and it is destroyed during pump on this thread.
  EXPECT_EQ(died_on->load(), std::this_thread::get_id());
}

TEST(MainThreadDispatch, AJobDroppedUnrunEndsTheWaitAtOnce) {
  // Held by unique_ptr so the executor can be destroyed while the worker is still waiting.
  auto executor = std::make_unique<PumpedMainThreadExecutor>();
  LogCapture log;
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] {
    return dispatch_to_main_thread(executor.get(), kDestroyLifecycle, [&] {
      ran = true;
      return 1;
    });
  });
  // Poll until the job is queued, so the reset below finds it pending.
  while (executor->pending() == 0)
    std::this_thread::sleep_for(1ms);
  // The clock starts at the reset, to show that the wait ends soon after the queue is dropped.
  const auto start = std::chrono::steady_clock::now();
  executor.reset();  // the loop ends with the job still queued
  const auto result = worker.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not the 30 s wait
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("VST3 controller main-thread destroy timed out after ", 0),
            0u);
  // The discarded job never ran.
  EXPECT_FALSE(ran);
  ASSERT_EQ(log.lines().size(), 1u);
  // The log line names the cause: the sending side closed before any value was sent.
  EXPECT_NE(log.lines()[0].find("(channel is empty and sending half is closed)"),
            std::string::npos);
}

TEST(MainThreadDispatch, AWorkThatThrowsClosesTheChannel) {
  PumpedMainThreadExecutor executor;
  LogCapture log;
  auto worker = std::async(std::launch::async, [&] {
    // The exception does not reach the caller; the caller gets an error result instead.
    return dispatch_to_main_thread(&executor, kControllerLifecycle,
                                   []() -> int { throw std::runtime_error("plug-in failure"); });
  });
  std::size_t ran = 0;
  for (int i = 0; i < 100 && ran == 0; ++i)
    ran = executor.pump_within(100ms);
  const auto result = worker.get();
  ASSERT_FALSE(result);
  ASSERT_EQ(log.lines().size(), 1u);
  // A throwing job gives the same log cause as a discarded one: the channel closed without a
  // value.
  EXPECT_NE(log.lines()[0].find("(channel is empty and sending half is closed)"),
            std::string::npos);
}

TEST(MainThreadDispatch, APostAfterTheExecutorClosedFails) {
  PumpedMainThreadExecutor executor;
  // Closing first makes the post itself fail. The error is returned without any wait, and the job
  // never runs.
  executor.close();
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] {
    return dispatch_to_main_thread(&executor, kControllerLifecycle, [&] {
      ran = true;
      return 1;
    });
  });
  const auto result = worker.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "VST3 controller main-thread dispatch failed: main-thread executor is closed");
  EXPECT_FALSE(ran);
}

TEST(MainThreadDispatch, ElapsedTimeIsSecondsWithAFraction) {
  // Trailing zeros are trimmed, but at least one digit is kept: 30 s gives "30.0s". 50'123'456 ns
  // keeps all nine digits. A negative duration gives "0.0s".
  EXPECT_EQ(elapsed_seconds_text(30'001'200'000ns), "30.0012s");
  EXPECT_EQ(elapsed_seconds_text(30s), "30.0s");
  EXPECT_EQ(elapsed_seconds_text(50'123'456ns), "0.050123456s");
  EXPECT_EQ(elapsed_seconds_text(-1ns), "0.0s");
}

TEST(GlibMainThreadExecutor, RunsPostedJobsInTheDefaultMainContext) {
  GlibMainThreadExecutor executor;
  // The GLib executor counts the thread that built it as the main thread.
  EXPECT_TRUE(executor.is_main_thread());
  const auto main_thread = std::this_thread::get_id();

  bool ran_at_once = false;
  // On the main thread, execute runs the job before it returns.
  ASSERT_TRUE(executor.execute(MainThreadJob([&] { ran_at_once = true; })));
  EXPECT_TRUE(ran_at_once);

  // A worker's job waits for the loop, even while nobody iterates the context.
  auto worker = std::async(std::launch::async, [&] {
    // The async thread is not the main thread, so its dispatch must go through the context.
    EXPECT_FALSE(executor.is_main_thread());
    return dispatch_to_main_thread(&executor, kControllerLifecycle,
                                   [&] { return std::this_thread::get_id() == main_thread; });
  });
  // A 10 s deadline keeps a stuck dispatch from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (worker.wait_for(0ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    // nullptr selects the default main context; FALSE makes each iteration non-blocking, so the
    // loop keeps checking the future.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  const auto result = worker.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
}

}  // namespace
}  // namespace daw::vst3

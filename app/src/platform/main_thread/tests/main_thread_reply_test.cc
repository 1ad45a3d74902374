/*
 * Tests post_and_wait over a GlibMainThreadDispatcher built on the test's own thread, which is
 * therefore the main thread. Workers started with std::async post a step and wait, while the test
 * thread pumps the default context through pump_until_ready. The cases cover a reply sent from the
 * main thread, a step run in place, and each of the three failure kinds.
 */
#include "korvanel/platform/main_thread_reply.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace korvanel::platform {
namespace {

using namespace std::chrono_literals;

// Runs the default context until the worker's answer is ready (ten seconds at most).
template <typename T>
T pump_until_ready(std::future<T>& answer) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (answer.wait_for(0ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    // When nothing was pending it sleeps 1 ms instead of spinning. After ten seconds it stops
    // pumping, and answer.get() then waits for the worker's own time-out.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return answer.get();
}

TEST(MainThreadReply, AWorkerGetsTheReplyOfAStepRunOnTheMainThread) {
  GlibMainThreadDispatcher dispatcher;
  const auto main_id = std::this_thread::get_id();
  std::future<daw::Expected<int, MainThreadWaitError>> answer = std::async(std::launch::async, [&] {
    return post_and_wait<int>(dispatcher, [&](MainThreadReply<int> reply) {
      // Sending -1 off the main thread makes the expected 42 prove where the step ran.
      reply.send(std::this_thread::get_id() == main_id ? 42 : -1);
    });
  });
  const auto reply = pump_until_ready(answer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, 42);
}

TEST(MainThreadReply, OnTheMainThreadTheStepRunsAtOnce) {
  GlibMainThreadDispatcher dispatcher;
  const auto reply = post_and_wait<std::string>(
      dispatcher, [](MainThreadReply<std::string> r) { r.send("now"); }, 0ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "now");
}

TEST(MainThreadReply, FailuresSayWhatHappened) {
  GlibMainThreadDispatcher dispatcher;
  // Nobody runs the loop while the worker waits: time-out. The late reply is dropped.
  std::atomic<bool> late_ran = false;
  // .get() blocks the test thread, so nobody pumps the context and the worker gives up after 100
  // ms. Draining afterwards runs the step, whose send fills a slot nobody waits on.
  auto timed_out = std::async(std::launch::async, [&] {
    return post_and_wait<int>(
        dispatcher, [&](MainThreadReply<int> reply) { late_ran = true; reply.send(1); }, 100ms);
  }).get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().failure, MainThreadWaitFailure::timed_out);
  EXPECT_EQ(timed_out.error().text, "timed out waiting on channel");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(late_ran);

  // A step that answers nothing closes the channel.
  std::future<daw::Expected<int, MainThreadWaitError>> dropped = std::async(
      std::launch::async,
      [&] { return post_and_wait<int>(dispatcher, [](MainThreadReply<int>) {}); });
  // The step destroys its reply unsent, which closes the slot with no value.
  const auto silent = pump_until_ready(dropped);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().failure, MainThreadWaitFailure::reply_dropped);
  EXPECT_EQ(silent.error().text, "channel is empty and sending half is closed");

  // The loop is gone: the post fails at once with the dispatcher's text.
  dispatcher.stop_accepting();
  // The post itself fails, so the worker returns without waiting on the slot.
  auto refused = std::async(std::launch::async, [&] {
    return post_and_wait<int>(dispatcher, [](MainThreadReply<int> reply) { reply.send(1); });
  }).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, MainThreadWaitFailure::post_failed);
  EXPECT_EQ(refused.error().text, kMainLoopGone);
}

}  // namespace
}  // namespace korvanel::platform

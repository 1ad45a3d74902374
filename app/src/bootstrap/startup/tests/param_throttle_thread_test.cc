// The parameter throttle's thread over a counting drain: the order of drains and pauses, what
// a stop does at each moment, and the handle that exit stops through BootstrapRuntimeHandles.

#include "korvanel/bootstrap/param_throttle_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/bootstrap/runtime_handles.h"
#include "process_threads.h"
#include "test_time_scale.h"

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;

using korvanel::testing::wait_for_threads_named;
using korvanel::testing::wait_until;

TEST(ParamThrottleThread, NamesFitTheSystemAndTheLogs) {
  EXPECT_EQ(kParamThrottleThreadName.os_name, "kvl-param-thr");
  EXPECT_LE(kParamThrottleThreadName.os_name.size(), 15u);
  EXPECT_EQ(kParamThrottleThreadName.spawn_failure, "spawn korvanel-plugin-param-throttle thread");
  EXPECT_EQ(kParamThrottleInterval, 33ms);
}

// The loop on this thread, with a pause that records itself and may set the flag.
TEST(ParamThrottleLoop, DrainsFirstThenPausesAndSeesAStopBeforeTheNextDrain) {
  struct Case {
    const char* what;
    int stop_in_pause;  // set the flag inside this pause (1-based); 0: inside the drain below
    int stop_in_drain;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"stop during the first pause", 1, 0, {"drain", "pause 33"}},
      {"stop during the third pause", 3, 0,
       {"drain", "pause 33", "drain", "pause 33", "drain", "pause 33"}},
      {"stop during the second drain", 0, 2, {"drain", "pause 33", "drain", "pause 33"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::vector<std::string> steps;
    int drains = 0;
    int pauses = 0;
    plugin_param_throttle_loop(
        stop,
        [&] {
          steps.emplace_back("drain");
          if (++drains == c.stop_in_drain) stop = true;
        },
        kParamThrottleInterval,
        [&](std::chrono::milliseconds interval) {
          steps.push_back("pause " + std::to_string(interval.count()));
          if (++pauses == c.stop_in_pause) stop = true;
        });
    EXPECT_EQ(steps, c.steps);
  }

  // A flag set before the start: no drain at all.
  std::atomic<bool> stopped{true};
  int drains = 0;
  plugin_param_throttle_loop(
      stopped, [&] { ++drains; }, kParamThrottleInterval, [](std::chrono::milliseconds) {});
  EXPECT_EQ(drains, 0);
}

TEST(ParamThrottleThread, AStopAtOnceGivesAtMostOneDrain) {
  // "At once" is well within one pause, also when a sanitizer slows the start down.
  const auto pause = korvanel::testing::scaled(1ms);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> drains{0};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto handle = spawn_plugin_param_throttle(flag, [&] { ++drains; }, pause);
    ASSERT_TRUE(handle);
    handle->stop();
    EXPECT_TRUE(flag->load());
    EXPECT_LE(drains.load(), 1) << round;
  }
}

TEST(ParamThrottleThread, TheFirstDrainComesAtOnceAndAStopDuringThePauseEndsIt) {
  std::atomic<int> drains{0};
  std::promise<void> first;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // A pause far longer than the first drain takes to come.
  auto handle = spawn_plugin_param_throttle(
      flag,
      [&] {
        if (++drains == 1) first.set_value();
      },
      400ms);
  ASSERT_TRUE(handle);
  ASSERT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
  // The drain has returned: the thread is pausing (or about to); the stop lands there.
  handle->stop();
  EXPECT_EQ(drains.load(), 1);
}

TEST(ParamThrottleThread, ExitStopsAndJoinsItOnceThroughTheRuntimeHandles) {
  // The threads of the earlier tests in this process were joined; one may still be listed.
  ASSERT_EQ(wait_for_threads_named("kvl-param-thr", 0), 0);
  std::atomic<int> drains{0};
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto handle = spawn_plugin_param_throttle(flag, [&] { ++drains; }, 2ms);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(wait_until([&] { return drains.load() >= 3; }));
  EXPECT_EQ(wait_for_threads_named("kvl-param-thr", 1), 1);

  BootstrapRuntimeHandles handles(infra::plugin::PluginScanService::create());
  handles.store_param_throttle(std::move(*handle));
  EXPECT_FALSE(flag->load());
  handles.shutdown();
  EXPECT_TRUE(flag->load());
  const int after_stop = drains.load();
  EXPECT_EQ(wait_for_threads_named("kvl-param-thr", 0), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(drains.load(), after_stop);  // joined: no drain after the stop returned

  // A second shut-down finds the slot empty.
  handles.shutdown();
  EXPECT_EQ(drains.load(), after_stop);
}

TEST(ParamThrottleThread, ADrainThatThrowsEndsTheThreadQuietly) {
  std::atomic<int> drains{0};
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto handle = spawn_plugin_param_throttle(
      flag,
      [&] {
        ++drains;
        throw std::runtime_error("broken tick");
      },
      1ms);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(wait_until([&] { return drains.load() == 1; }));
  handle->stop();
  EXPECT_EQ(drains.load(), 1);
}

}  // namespace
}  // namespace korvanel::bootstrap

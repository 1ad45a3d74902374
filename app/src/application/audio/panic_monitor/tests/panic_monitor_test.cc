/*
 * Tests the panic monitor through its pass function, its loop and the registry, recording emitted
 * page events and comparing them with expected JSON. A table of counter sequences checks the crash
 * and auto-bypass rules pass by pass. Further tests cover re-arming by reset, replacement and
 * removal, unregistering from inside notify, an audio thread incrementing while the loop runs, the
 * stop flag, and a poisoned registry that ends only the loop.
 */
#include "korvanel/panic_monitor/panic_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "allocation_failure.h"
#include "daw/core/json/any_value.h"
#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "realtime_guard.h"
#include "recording_emitter.h"

namespace korvanel::panic_monitor {
namespace {

using daw::engine::make_failure_counter;
using daw::engine::SharedFailureCounter;

// Pins the counter to a lock-free std::atomic<std::uint32_t>, the type the monitor loads with
// relaxed order and the audio thread below increments with fetch_add.
static_assert(std::is_same_v<daw::engine::FailureCounter, std::atomic<std::uint32_t>>);
static_assert(daw::engine::FailureCounter::is_always_lock_free);

using Event = korvanel::testing::RecordedEvent;
using korvanel::testing::RecordingEmitter;

// notify routes each notification through emit_panic_notification into the recording emitter and
// fails the test if emitting returns an error.
struct Monitor {
  PanicMonitorRegistry registry;
  RecordingEmitter emitter;
  PanicNotify notify = [this](const PanicNotification& n) {
    ASSERT_TRUE(emit_panic_notification(emitter, n));
  };
  bool pass() { return panic_monitor_pass(registry, notify); }
};

// Count 3 gives the message "process_audio panic / Err (3)" and panicCount 3; both come from the
// same number.
std::string crashed(std::uint32_t count, const char* id = "inst-1", const char* track = "t1") {
  const std::string n = std::to_string(count);
  return R"j({"event":"plugin:instance-crashed","payload":{"instanceId":")j" + std::string(id) +
         R"j(","trackId":")j" + track + R"j(","message":"process_audio panic / Err ()j" + n +
         R"j()","panicCount":)j" + n + "}}";
}
// The label is fixed to ZamComp, the label of every instance that escalates in these tests.
std::string bypassed(std::uint32_t count, const char* id = "inst-1", const char* track = "t1") {
  return R"j({"event":"plugin:auto-bypassed","payload":{"instanceId":")j" + std::string(id) +
         R"j(","trackId":")j" + track + R"j(","displayLabel":"ZamComp","finalPanicCount":)j" +
         std::to_string(count) + "}}";
}

// Events compared as parsed JSON, name and payload together.
void expect_events(std::vector<Event> actual, const std::vector<std::string>& expected,
                   const std::string& where) {
  ASSERT_EQ(actual.size(), expected.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The recorded name and payload are rebuilt into one document so they are compared through the
    // parser's text form rather than as raw strings.
    const auto got = daw::json::AnyValue::parse(R"({"event":")" + actual[i].name +
                                                R"(","payload":)" + actual[i].payload + "}");
    const auto want = daw::json::AnyValue::parse(expected[i]);
    ASSERT_TRUE(got && want) << where << " " << i;
    EXPECT_EQ(got->text(), want->text()) << where << " event " << i;
  }
}

struct PassCase {
  const char* name;
  // The counter's value before each pass, and the events that pass raises.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> passes;
};

// First case traced: counts 1 and 2 give crash reports only; at 3 last is 2, so the bypass fires
// too; 4 and 9 are skipped because the entry is escalated.
TEST(PanicMonitor, CountsAcrossPassesTable) {
  const PassCase cases[] = {
      {"rising by one across the threshold",
       {{1, {crashed(1)}}, {2, {crashed(2)}}, {3, {crashed(3), bypassed(3)}}, {4, {}}, {9, {}}}},
      {"a jump of several in one pass", {{5, {crashed(5), bypassed(5)}}, {6, {}}}},
      {"from two straight past the threshold", {{2, {crashed(2)}}, {7, {crashed(7), bypassed(7)}}}},
      {"a counter that does not move", {{0, {}}, {1, {crashed(1)}}, {1, {}}, {1, {}}}},
      {"three at once, then still three", {{3, {crashed(3), bypassed(3)}}, {3, {}}}},
  };
  for (const PassCase& c : cases) {
    Monitor monitor;
    const SharedFailureCounter counter = make_failure_counter();
    monitor.registry.register_instance("inst-1", "t1", "ZamComp", counter);
    int pass = 0;
    for (const auto& [count, expected] : c.passes) {
      // The counter is stored rather than incremented so each case states the absolute count its
      // pass sees.
      counter->store(count);
      EXPECT_TRUE(monitor.pass());
      expect_events(monitor.emitter.take(), expected,
                    std::string(c.name) + ", pass " + std::to_string(++pass));
    }
  }
}

TEST(PanicMonitor, EmptyRegistryRaisesNothing) {
  Monitor monitor;
  EXPECT_TRUE(monitor.pass());
  EXPECT_TRUE(monitor.emitter.take().empty());
}

TEST(PanicMonitor, ResetRearmsAnEscalatedEntry) {
  Monitor monitor;
  const SharedFailureCounter counter = make_failure_counter();
  monitor.registry.register_instance("inst-1", "t1", "ZamComp", counter);
  // 4 crosses the threshold on the first pass, so both events arrive together; 6 then raises
  // nothing because the entry is escalated.
  counter->store(4);
  monitor.pass();
  expect_events(monitor.emitter.take(), {crashed(4), bypassed(4)}, "escalated");
  counter->store(6);
  monitor.pass();
  EXPECT_TRUE(monitor.emitter.take().empty());

  // The page turned the bypass off.
  monitor.registry.reset("inst-1");
  // reset zeroed the shared counter itself, so the next add starts from 1.
  EXPECT_EQ(counter->load(), 0u);
  monitor.pass();
  EXPECT_TRUE(monitor.emitter.take().empty());
  counter->fetch_add(1);
  monitor.pass();
  expect_events(monitor.emitter.take(), {crashed(1)}, "first rise after the reset");
  // 1 + 2 = 3: last is 1 and count 3 crosses 2, so the re-armed entry is auto-bypassed a second
  // time.
  counter->fetch_add(2);
  monitor.pass();
  expect_events(monitor.emitter.take(), {crashed(3), bypassed(3)}, "second auto-bypass");
}

TEST(PanicMonitor, RegisterResetUnregisterAndClearKeepTheTableRules) {
  Monitor monitor;
  const SharedFailureCounter first = make_failure_counter();
  const SharedFailureCounter second = make_failure_counter();
  monitor.registry.register_instance("inst-1", "t1", "ZamComp", first);
  monitor.registry.register_instance("inst-1", "t2", "ZamComp", second);  // replaces the first
  EXPECT_EQ(monitor.registry.size(), 1u);
  // The replaced counter rises, but its entry is gone from the table, so nothing is reported.
  first->store(1);
  monitor.pass();
  EXPECT_TRUE(monitor.emitter.take().empty());
  second->store(1);
  monitor.pass();
  expect_events(monitor.emitter.take(), {crashed(1, "inst-1", "t2")}, "second registration");

  // An instance that never crashed: still registered, all zero.
  monitor.registry.register_instance("calm", "t3", "ZamEQ", make_failure_counter());
  // Resetting an all-zero entry, and resetting or unregistering an unknown id, leave the size at
  // two.
  monitor.registry.reset("calm");
  monitor.registry.reset("nobody");
  monitor.registry.unregister("nobody");
  EXPECT_EQ(monitor.registry.size(), 2u);

  monitor.registry.clear();
  EXPECT_EQ(monitor.registry.size(), 0u);
  // After clear, the counter still held by the test has no entry to report through.
  second->store(5);
  monitor.pass();
  EXPECT_TRUE(monitor.emitter.take().empty());
  monitor.registry.register_instance("inst-2", "t1", "ZamComp", make_failure_counter());
  EXPECT_EQ(monitor.registry.size(), 1u);
}

TEST(PanicMonitor, UnregisterWhileCounting) {
  Monitor monitor;
  const SharedFailureCounter counter = make_failure_counter();
  monitor.registry.register_instance("inst-1", "t1", "ZamComp", counter);
  counter->store(1);
  monitor.pass();
  expect_events(monitor.emitter.take(), {crashed(1)}, "before");

  // Removed during a pass: the pass works on its copy, so the entry still gets this pass's
  // events, and the report runs with the table unlocked (unregistering inside it would
  // otherwise wait for ever).
  counter->store(3);
  // Unregistering inside the sink returns only because the pass calls notify with the table lock
  // released.
  PanicNotify removing = [&](const PanicNotification& n) {
    monitor.registry.unregister("inst-1");
    ASSERT_TRUE(emit_panic_notification(monitor.emitter, n));
  };
  EXPECT_TRUE(panic_monitor_pass(monitor.registry, removing));
  // Both events arrive although the first notify already removed the entry, since the pass still
  // holds its copy.
  expect_events(monitor.emitter.take(), {crashed(3), bypassed(3)}, "during");
  EXPECT_EQ(monitor.registry.size(), 0u);

  counter->store(8);
  monitor.pass();
  EXPECT_TRUE(monitor.emitter.take().empty());
}

TEST(PanicMonitor, TheAudioSideOnlyIncrementsWhileTheMonitorRuns) {
  Monitor monitor;
  const SharedFailureCounter counter = make_failure_counter();
  monitor.registry.register_instance("inst-1", "t1", "ZamComp", counter);
  std::atomic<bool> stop{false};
  std::thread thread([&] {
    // The no-op deleter lets the loop hold a shared_ptr to the registry owned by monitor; the
    // thread is joined before monitor goes out of scope.
    panic_monitor_loop(stop, std::shared_ptr<PanicMonitorRegistry>(&monitor.registry, [](auto*) {}),
                       monitor.notify, std::chrono::milliseconds(1));
  });

  std::size_t violations = 0;
  std::string report;
  std::thread audio([&] {
    testing::RealtimeGuard guard;
    // A failed block every half millisecond, spinning in between (no sleeping here).
    for (int failure = 0; failure < 50; ++failure) {
      // Busy-waits 500 microseconds before each of 50 failures, so the increments span about 25 ms
      // against a 1 ms monitor period.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
      while (std::chrono::steady_clock::now() < until) {
      }
      counter->fetch_add(1, std::memory_order_relaxed);
    }
    violations = guard.violations();
    if (violations != 0) report = guard.report();
  });
  audio.join();
  // Gives the 1 ms loop time for further passes after the last increment before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  thread.join();
  EXPECT_EQ(violations, 0u) << report;

  std::uint32_t previous = 0;
  int bypasses = 0;
  // Passes read the counter at arbitrary moments, so counts may skip values; only strict increase,
  // one bypass and a ceiling of 50 are checked.
  for (const Event& event : monitor.emitter.take()) {
    if (event.name == "plugin:auto-bypassed") {
      ++bypasses;
      continue;
    }
    // Each report is a rise over the one before.
    const auto report_read =
        daw::json::read_text<protocol::PluginInstanceCrashedEvent>(event.payload);
    ASSERT_TRUE(report_read) << event.payload;
    EXPECT_GT(report_read->panic_count, previous);
    previous = report_read->panic_count;
  }
  EXPECT_EQ(bypasses, 1);
  EXPECT_LE(previous, 50u);
}

TEST(PanicMonitor, StopFlagEndsTheLoopWithinOnePass) {
  PanicMonitorRegistry registry;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::thread thread([&] {
    panic_monitor_loop(stop, std::shared_ptr<PanicMonitorRegistry>(&registry, [](auto*) {}),
                       [](const PanicNotification&) {});
    ended = true;
  });
  // 150 ms spans more than the default 100 ms period, yet the loop must still be running while the
  // flag is clear.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(ended);
  // Once the flag is set, join returns after the current sleep and pass finish.
  stop = true;
  thread.join();
  EXPECT_TRUE(ended);
}

TEST(PanicMonitor, PoisonedRegistryEndsTheMonitorOnly) {
  auto registry = std::make_shared<PanicMonitorRegistry>();
  registry->register_instance("inst-1", "t1", "ZamComp", make_failure_counter());
  // Memory running out while the table is locked poisons it: fail each allocation of a
  // registration in turn until one of them is made under the lock.
  const auto counter = make_failure_counter();
  // Each round raises skip by one until an allocation fails while the lock is held, which the
  // snapshot check then reports as poisoned; 16 bounds the rounds.
  for (std::size_t skip = 0; skip < 16 && registry->snapshot().has_value(); ++skip) {
    try {
      testing::FailAllocations fail(skip);
      registry->register_instance("inst-2", "t1", "ZamComp", counter);
    } catch (const std::bad_alloc&) {
    }
  }
  ASSERT_FALSE(registry->snapshot().has_value());

  daw::LogCapture log;
  std::atomic<bool> stop{false};
  std::thread thread([&] {
    panic_monitor_loop(
        stop, registry, [](const PanicNotification&) {}, std::chrono::milliseconds(1));
  });
  // No stop is set: the first pass finds the table poisoned, logs once and returns.
  thread.join();  // ends by itself
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PanicMonitorRegistry poisoned"});

  // Clearing still empties it.
  registry->clear();
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace korvanel::panic_monitor

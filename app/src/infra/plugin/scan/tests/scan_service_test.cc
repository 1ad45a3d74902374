// The scan service's runs, cancels and shut-downs with a stand-in runner and committer, so
// each test decides exactly when the run reports, returns or hangs.

#include "korvanel/infra/plugin/scan_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/infra/plugin/scan_events.h"

namespace korvanel::infra::plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reports the progress it is given, then waits for release (or the cancel flag, unless told to
// ignore it) and gives its output.
class GateRunner final : public ScanRunner {
 public:
  // Progress values handed to the reporter in order before the run blocks. Tests set them before
  // start, because run reads them on the scan thread.
  std::vector<ScanProgress> reports;
  // When set, only release opens the gate and the cancelled error is never returned, so the run
  // outlives a cancel or a shutdown.
  bool ignore_cancel = false;
  // With gated false the wait loop is skipped and the run returns right after reporting.
  bool gated = true;
  // Runs on the scan thread after the gate and just before the output is returned. This lets a
  // test act between the runner finishing and the service taking the result.
  std::function<void()> before_return;
  ScanRunOutput output;

  // Nothing notifies changed_ when the cancel flag is set, so the wait polls every millisecond.
  // Cancel is checked again after the wait, so a cancel that lands after release still gives
  // cancelled unless it is ignored.
  daw::Expected<ScanRunOutput, PluginScanError> run(const ScanRunRequest&,
                                                    const std::atomic<bool>& cancel,
                                                    ScanProgressReporter& reporter) override {
    for (const ScanProgress& progress : reports)
      reporter.report(progress);
    {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      while (gated && !released_ && !(cancel.load() && !ignore_cancel)) {
        changed_.wait_for(lock, 1ms);
      }
    }
    // Returning cancelled here skips before_return and the output.
    if (cancel.load() && !ignore_cancel) return daw::Unexpected(PluginScanError::cancelled());
    if (before_return) before_return();
    return output;
  }

  // Returns once run has passed its reports and is inside its wait. entered_ is never reset, so
  // after the first run this returns at once.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  // released_ is never reset, so later runs on the same runner pass straight through the gate.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class CountingCommitter final : public ScanCommitter {
 public:
  // Atomic because commit runs on the scan thread while the test reads the count.
  std::atomic<int> commits{0};
  // A non-empty text makes each commit fail with it, after the commit has been counted.
  std::string fail_with;
  daw::Status commit(const PluginCacheFile&, const std::vector<daw::plugin::PluginInfo>&) override {
    ++commits;
    if (!fail_with.empty()) return daw::fail(fail_with);
    return {};
  }
};

// Each test gets a fresh service, runner, sink and committer; start always passes an empty
// request.
struct Fixture {
  std::shared_ptr<PluginScanService> service = PluginScanService::create();
  std::shared_ptr<GateRunner> runner = std::make_shared<GateRunner>();
  std::shared_ptr<RecordingScanEventSink> sink = std::make_shared<RecordingScanEventSink>();
  std::shared_ptr<CountingCommitter> committer = std::make_shared<CountingCommitter>();

  daw::Expected<std::uint64_t, std::string> start() {
    return service->start({}, runner, sink, committer);
  }
  // The completion's payload, once the run's thread has ended and was reaped.
  std::string completion() {
    // After the completion event, run_id is polled until it reads zero, so the next start or check
    // sees an idle service.
    EXPECT_TRUE(sink->wait_completed(10s));
    while (service->status().run_id)
      std::this_thread::sleep_for(1ms);
    const auto events = sink->events();
    return events.empty() ? "" : events.back().payload;
  }
};

// The completion payload with its duration replaced by "D".
std::string without_duration(const std::string& payload) {
  // For example, "durationMs":42 becomes "durationMs":D, so a payload can be compared in full
  // despite timing.
  return std::regex_replace(payload, std::regex(R"("durationMs":[0-9]+)"), R"("durationMs":D)");
}

std::vector<std::string> names(const std::vector<RecordedScanEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events)
    out.push_back(event.name);
  return out;
}

TEST(ScanService, PhaseDebugTexts) {
  EXPECT_EQ(PluginScanPhase::discovering().debug_text(), "Discovering");
  EXPECT_EQ(PluginScanPhase::scanning(3, 10).debug_text(), "Scanning { completed: 3, total: 10 }");
  EXPECT_EQ(PluginScanPhase::committing().debug_text(), "Committing");
}

// The runner stays gated, so the first run is still going when the second start is tried. After
// release, the default output gives zero counts and a null error.
TEST(ScanService, OneRunAtATimeWithIncreasingIds) {
  Fixture f;
  const auto first = f.start();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1U);
  const PluginScanStatus running = f.service->status();
  EXPECT_EQ(running.generation, 1U);
  EXPECT_EQ(running.run_id, 1U);
  EXPECT_TRUE(running.running);
  EXPECT_FALSE(running.cancel_requested);

  const auto second = f.start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "plugin scan already running");

  f.runner->release();
  EXPECT_EQ(without_duration(f.completion()),
            R"({"indexedCount":0,"failedCount":0,"durationMs":D,"error":null})");
}

// The progress value {"/a.vst3", 2, 0} maps to completed 0, total 2, currentPath "/a.vst3". Three
// plugins and one failure give indexedCount 3 and failedCount 1. The failed-item event comes after
// every progress event and before completion.
TEST(ScanService, SuccessfulRunRaisesItsEventsInOrderAndCommits) {
  Fixture f;
  f.runner->gated = false;
  f.runner->reports = {{"/a.vst3", 2, 0}, {"/b.vst3", 2, 1}, {"", 2, 2}};
  f.runner->output.plugins.resize(3);
  f.runner->output.failed = {{"/b.vst3", "metadata unavailable"}};
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.sink->wait_completed(10s));
  const auto events = f.sink->events();
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"plugin:scan-started", "plugin:scan-progress",
                                      "plugin:scan-progress", "plugin:scan-progress",
                                      "plugin:scan-failed-item", "plugin:scan-completed"}));
  EXPECT_EQ(events[0].payload, R"({"total":0})");
  EXPECT_EQ(events[1].payload, R"({"completed":0,"total":2,"currentPath":"/a.vst3"})");
  EXPECT_EQ(events[3].payload, R"({"completed":2,"total":2,"currentPath":""})");
  EXPECT_EQ(events[4].payload, R"({"path":"/b.vst3","reason":"metadata unavailable"})");
  EXPECT_TRUE(events[5].payload.starts_with(R"({"indexedCount":3,"failedCount":1,"durationMs":)"))
      << events[5].payload;
  EXPECT_TRUE(events[5].payload.ends_with(R"(,"error":null})"));
  for (const auto& event : events)
    EXPECT_EQ(event.run_id, 1U);
  EXPECT_EQ(f.committer->commits.load(), 1);

  // Finished and reaped: the next start takes the next id.
  while (f.service->status().run_id)
    std::this_thread::sleep_for(1ms);
  const PluginScanStatus idle = f.service->status();
  EXPECT_FALSE(idle.running);
  EXPECT_EQ(idle.state, ScanServiceState::Idle);
  f.runner->reports.clear();
  EXPECT_EQ(f.start(), 2U);
}

// A failed commit keeps the run's counts and puts the committer's text after "cache-commit:" in
// the error.
TEST(ScanService, CommitFailureIsTheCompletionErrorWithTheRealCounts) {
  Fixture f;
  f.runner->gated = false;
  f.runner->output.plugins.resize(2);
  f.committer->fail_with = "disk full";
  ASSERT_TRUE(f.start());
  const std::string payload = f.completion();
  EXPECT_TRUE(payload.starts_with(R"({"indexedCount":2,"failedCount":0,)")) << payload;
  EXPECT_TRUE(payload.ends_with(R"("error":"cache-commit:disk full"})")) << payload;
}

// The run id 1 shows that a cancel while idle neither uses up an id nor carries over to the next
// run. The release lets that run end before the fixture goes away.
TEST(ScanService, CancelWhileIdleChangesNothing) {
  Fixture f;
  f.service->cancel();
  const PluginScanStatus status = f.service->status();
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.cancel_requested);
  EXPECT_EQ(status.state, ScanServiceState::Idle);
  EXPECT_EQ(f.start(), 1U);
  f.runner->release();
}

// The runner is parked in its gate when cancel arrives. It ends with zero counts, makes no commit,
// and leaves both status flags cleared.
TEST(ScanService, CancelDuringARunEndsItCancelledWithoutCommit) {
  Fixture f;
  f.runner->reports = {{"/a.vst3", 5, 0}};
  ASSERT_TRUE(f.start());
  f.runner->wait_entered();
  f.service->cancel();
  const PluginScanStatus status = f.service->status();
  // The run may have ended already; while it has not, both flags are set.
  if (status.run_id) {
    EXPECT_TRUE(status.cancel_requested);
  }
  EXPECT_EQ(without_duration(f.completion()),
            R"({"indexedCount":0,"failedCount":0,"durationMs":D,"error":"cancelled"})");
  EXPECT_EQ(f.committer->commits.load(), 0);
  const PluginScanStatus after = f.service->status();
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(after.cancel_requested);
}

TEST(ScanService, CancelAfterTheRunnerReturnedDropsTheResult) {
  Fixture f;
  f.runner->gated = false;
  f.runner->output.plugins.resize(1);
  // The loop waits until start has stored the run, then cancels. The runner still returns one
  // plugin, but the completion says cancelled and nothing is committed.
  f.runner->before_return = [&] {
    while (!f.service->status().run_id)
      std::this_thread::sleep_for(1ms);
    f.service->cancel();
  };
  ASSERT_TRUE(f.start());
  const std::string payload = f.completion();
  EXPECT_TRUE(payload.ends_with(R"("error":"cancelled"})")) << payload;
  EXPECT_EQ(f.committer->commits.load(), 0);
}

TEST(ScanService, CancelBeforeTheHandleIsStoredIsNotLost) {
  Fixture f;
  f.runner->gated = false;
  f.runner->output.plugins.resize(1);
  // Runs on the scan thread, possibly before start has stored the run's handle.
  f.runner->before_return = [&] { f.service->cancel(); };
  // Twenty rounds give the race between the scan thread's cancel and start storing the handle a
  // chance to show; every round must still end cancelled.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(f.start());
    const std::string payload = f.completion();
    EXPECT_TRUE(payload.ends_with(R"("error":"cancelled"})")) << payload;
  }
  EXPECT_EQ(f.committer->commits.load(), 0);
}

// After an idle shutdown, start is refused with the "already running" text, the state is Closed,
// and a second shutdown still returns none.
TEST(ScanService, ShutdownWhileIdleClosesTheService) {
  Fixture f;
  EXPECT_EQ(f.service->shutdown(Clock::now()), std::nullopt);
  EXPECT_EQ(f.start().error(), "plugin scan already running");
  EXPECT_EQ(f.service->status().state, ScanServiceState::Closed);
  EXPECT_EQ(f.service->shutdown(Clock::now()), std::nullopt);
}

// The gated run is cancelled and awaited, so only its started and completed events exist when
// shutdown returns.
TEST(ScanService, ShutdownDuringARunCancelsItAndWaits) {
  Fixture f;
  ASSERT_TRUE(f.start());
  f.runner->wait_entered();
  EXPECT_EQ(f.service->shutdown(Clock::now() + 10s), std::nullopt);
  const auto events = f.sink->events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_TRUE(events[1].payload.ends_with(R"("error":"cancelled"})"));
  EXPECT_EQ(f.service->status().state, ScanServiceState::Closed);
}

// The runner ignores cancel, so shutdown gives up at its 50 ms deadline. The result names run 1
// and its last phase: the fourth report, {"/d", 10, 3}, gives completed 3 of total 10.
TEST(ScanService, ShutdownPastItsDeadlineAbandonsTheRun) {
  Fixture f;
  f.runner->ignore_cancel = true;
  f.runner->reports = {{"/a", 10, 0}, {"/b", 10, 1}, {"/c", 10, 2}, {"/d", 10, 3}};
  ASSERT_TRUE(f.start());
  f.runner->wait_entered();
  const Clock::time_point began = Clock::now();
  const auto result = f.service->shutdown(began + 50ms);
  EXPECT_LT(Clock::now() - began, 2s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->to_string(), "shutdown-timeout:1:Scanning { completed: 3, total: 10 }");

  // The abandoned run goes on, but can no longer report or finish.
  const std::size_t seen = f.sink->events().size();
  // The release lets the abandoned run return; 100 ms later there are still no new events and no
  // commit.
  f.runner->release();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.sink->events().size(), seen);
  EXPECT_EQ(f.committer->commits.load(), 0);
  EXPECT_EQ(f.service->status().state, ScanServiceState::Closed);
}

// An older generation, a different run id, and a finish with a newer generation are all refused.
// Through all three the state stays Running and the phase stays Discovering.
TEST(ScanService, StaleRunsCannotTouchTheCurrentState) {
  Fixture f;
  ASSERT_TRUE(f.start());
  f.runner->wait_entered();
  const std::uint64_t generation = f.service->status().generation;
  EXPECT_FALSE(
      f.service->publish_progress_if_current(1, generation - 1, PluginScanPhase::committing()));
  EXPECT_FALSE(
      f.service->publish_progress_if_current(7, generation, PluginScanPhase::committing()));
  EXPECT_FALSE(f.service->finish_run_if_current(1, generation + 1));
  EXPECT_EQ(f.service->status().state, ScanServiceState::Running);
  EXPECT_EQ(f.service->status().phase, PluginScanPhase::discovering());
  // A run reporting before its handle is stored is known by its generation alone.
  EXPECT_TRUE(
      f.service->publish_progress_if_current(1, generation, PluginScanPhase::scanning(0, 1)));
  f.runner->release();
  f.completion();
}

}  // namespace
}  // namespace korvanel::infra::plugin

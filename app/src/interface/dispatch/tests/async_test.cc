/*
 * Tests the async command path and the clip completion jobs on a real AsyncRuntime. Commands go
 * through a harness that starts an invocation and later waits for its reply. Completion jobs are
 * driven to their results by run_task, which spawns a wrapper coroutine and blocks on a future.
 * Signals with time limits force particular interleavings, so a broken order shows up as a timeout
 * and a failed check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_harness.h"
#include "fifo_turn_lock.h"
#include "korvanel/interface/dispatch/completion_jobs.h"
#include "test_commands.h"

namespace korvanel::interface::dispatch::test {
namespace {

using namespace std::chrono_literals;

// A one-shot signal a blocking closure can wait on with a limit, so that a broken order
// fails the test instead of hanging it.
class Signal {
 public:
  // The flag stays raised, so any later wait_for returns at once.
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  // True when the signal is raised within the limit, false on timeout.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// Reaches both tasks as managed state of one command, so both share the same signal.
struct Rendezvous {
  Signal second_done;
};

// "first" waits for "second" to finish; run one after the other they would time out.
Task<daw::Result<std::string>> rendezvous(std::string role, Rendezvous& meeting,
                                          AppHandle& app) {
  // The awaitable is built as a named local, as task.h requires; role is copied into the closure,
  // and meeting is referenced because it is managed state.
  auto job = app.async_runtime().blocking([&meeting, role]() -> daw::Result<std::string> {
    if (role == "second") {
      meeting.second_done.raise();
    } else if (!meeting.second_done.wait_for(10s)) {
      return daw::fail("the second task never ran");
    }
    return role;
  });
  auto outcome = co_await job;
  if (!outcome) co_return daw::fail(outcome.error());
  co_return std::move(outcome).value();
}
// role comes from the payload, meeting from managed state, and the last argument is the app
// handle.
inline constexpr auto kRendezvous = async_command("test_rendezvous", &rendezvous,
                                                  arg<std::string>("role"),
                                                  state<Rendezvous>("meeting"), app());

// Sorted so that CommandTable accepts the rows.
constexpr auto kRows = sorted_by_name(
    std::array{declared<kRendezvous>("test"), declared<kMovePointLater>("test")});

template <typename R>
R run_task(AsyncRuntime& runtime, Task<R> task) {
  std::promise<R> result;
  auto future = result.get_future();
  // Inputs are passed as parameters rather than captures, because parameters are copied into the
  // coroutine frame while the lambda object is a temporary that dies once this statement ends.
  runtime.spawn([](Task<R> inner, std::promise<R>& out) -> Task<void> {
    R value = co_await std::move(inner);
    out.set_value(std::move(value));
  }(std::move(task), result));
  // Aborting instead of returning keeps the wrapper from ever setting a promise that this frame
  // has already destroyed.
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return future.get();
}

TEST(AsyncCommand, ABadArgumentIsAnsweredFromTheTaskAfterHandleReturned) {
  testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<Counter>());
  // Hold both task threads, so that nothing the dispatcher spawns can run yet.
  Signal release;
  std::atomic<int> holding{0};
  for (int i = 0; i < 2; ++i) {
    harness.app().async_runtime().spawn([](Signal& go, std::atomic<int>& held) -> Task<void> {
      // Counted from inside the running task, so the loop below knows both holders have actually
      // started.
      held++;
      go.wait_for(20s);
      co_return;
    }(release, holding));
  }
  while (holding.load() < 2)
    std::this_thread::yield();

  // "{}" lacks "point", so argument decoding fails, but that happens inside the spawned task,
  // which cannot run yet.
  auto pending = harness.start("test_move_point_later", "{}");
  EXPECT_TRUE(pending.handled());
  EXPECT_FALSE(pending.answered());
  release.raise();
  // The text combines the invalid-args framing with the JSON reader's missing-key message.
  EXPECT_EQ(pending.wait().error(),
            "invalid args `point` for command `test_move_point_later`: command "
            "test_move_point_later missing required key point");
}

TEST(AsyncCommand, TwoTasksOfOneCommandRunIndependently) {
  testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<Rendezvous>());
  // Both start before either is awaited; "first" succeeds only if "second" ran meanwhile on
  // another blocking worker.
  auto first = harness.start("test_rendezvous", R"({"role":"first"})");
  auto second = harness.start("test_rendezvous", R"({"role":"second"})");
  EXPECT_EQ(second.wait().json(), R"("second")");
  EXPECT_EQ(first.wait().json(), R"("first")");
}

// One job helper paired with the prefix its panic text must begin with.
struct JobCase {
  std::string_view prefix;
  std::function<Task<daw::Status>(AsyncRuntime&, testing::FifoTurnLock&,
                                  UniqueFunction<daw::Status()>)>
      start;
};

TEST(CompletionJobs, APanickingClosureGivesTheJobsFailureTextAndTheRuntimesDescription) {
  AsyncRuntime runtime(2, 2);
  testing::FifoTurnLock turns;
  const JobCase cases[] = {
      {"engine command completion task failed: ",
       [](AsyncRuntime& rt, testing::FifoTurnLock&, UniqueFunction<daw::Status()> closure) {
         return await_engine_command_job(rt, std::move(closure));
       }},
      {"plugin state task failed: ",
       [](AsyncRuntime& rt, testing::FifoTurnLock&, UniqueFunction<daw::Status()> closure) {
         // The plugin-state and write-lock helpers return Result<int>, so this adapter turns the
         // closure's Status into a Result and back, letting every case share one signature.
         return [](AsyncRuntime& r, UniqueFunction<daw::Status()> c) -> Task<daw::Status> {
           auto job = await_plugin_state_job<int>(
               r, [c = std::move(c)]() mutable -> daw::Result<int> {
                 auto status = c();
                 if (!status) return daw::fail(status.error());
                 return 1;
               });
           auto reply = co_await std::move(job);
           if (!reply) co_return daw::fail(reply.error());
           co_return daw::Status();
         }(rt, std::move(closure));
       }},
      {"automation write-lock apply task failed: ",
       [](AsyncRuntime& rt, testing::FifoTurnLock&, UniqueFunction<daw::Status()> closure) {
         return [](AsyncRuntime& r, UniqueFunction<daw::Status()> c) -> Task<daw::Status> {
           auto job = await_write_lock_apply_job<int>(
               r, [c = std::move(c)]() mutable -> daw::Result<int> {
                 auto status = c();
                 if (!status) return daw::fail(status.error());
                 return 1;
               });
           auto reply = co_await std::move(job);
           if (!reply) co_return daw::fail(reply.error());
           co_return daw::Status();
         }(rt, std::move(closure));
       }},
      {"mirror runtime completion task failed: ",
       [](AsyncRuntime& rt, testing::FifoTurnLock&, UniqueFunction<daw::Status()> closure) {
         return await_mirror_runtime_job(rt, std::move(closure));
       }},
      {"audio clip shape task failed: ",
       [](AsyncRuntime& rt, testing::FifoTurnLock& lock, UniqueFunction<daw::Status()> closure) {
         // The clip cases share "clip-1"; each run finishes before the next starts, so each turn
         // is served at once.
         return await_clip_shape_job(rt, lock, "clip-1", std::move(closure));
       }},
      {"audio clip placement task failed: ",
       [](AsyncRuntime& rt, testing::FifoTurnLock& lock, UniqueFunction<daw::Status()> closure) {
         return await_clip_placement_job(rt, lock, "clip-1", std::move(closure));
       }},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(std::string(c.prefix));
    // A throwing closure must yield the case's prefix followed by describe_panic's text, such as
    // "task 3 panicked with message "boom"".
    const daw::Status panicked = run_task(
        runtime, c.start(runtime, turns, []() -> daw::Status { throw std::runtime_error("boom"); }));
    ASSERT_FALSE(panicked);
    const std::string& text = panicked.error();
    EXPECT_EQ(text.rfind(std::string(c.prefix) + "task ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" panicked with message \"boom\"")) << text;

    // A closure's own failure passes through with no prefix.
    const daw::Status refused =
        run_task(runtime, c.start(runtime, turns, [] { return daw::Status(daw::fail("own error")); }));
    EXPECT_EQ(refused.error(), "own error");
    EXPECT_TRUE(run_task(runtime, c.start(runtime, turns, [] { return daw::Status(); })));
  }
  EXPECT_EQ(turns.keys(), 0u);  // a panicking job released its turn too
}

TEST(CompletionJobs, ClipJobsOfOneClipRunOneAtATimeInTurnOrder) {
  // More jobs than blocking workers: jobs waiting for their turn hold no worker.
  AsyncRuntime runtime(2, 2);
  testing::FifoTurnLock turns;
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::vector<std::future<daw::Status>> results;
  for (int i = 0; i < 6; ++i) {
    auto apply = [&, i]() -> daw::Status {
      // most_in_flight keeps the highest count seen; on failure, compare_exchange_weak reloads
      // `seen` and the loop retries while `now` is still larger.
      const int now = ++in_flight;
      int seen = most_in_flight.load();
      while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
      }
      // The pause widens the window in which an overlapping job would raise the in-flight count.
      std::this_thread::sleep_for(2ms);
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      --in_flight;
      return {};
    };
    // The turn is taken here, in call order; the task that awaits it runs later.
    Task<daw::Status> job = i % 2 == 0 ? await_clip_shape_job(runtime, turns, "clip-a", apply)
                                       : await_clip_placement_job(runtime, turns, "clip-a", apply);
    // Each task is awaited from its own thread in any order, yet the recorded order must still be
    // 0 to 5, because the turns were drawn in this loop.
    results.push_back(std::async(std::launch::async, [&runtime, j = std::move(job)]() mutable {
      return run_task(runtime, std::move(j));
    }));
  }
  for (auto& result : results)
    EXPECT_TRUE(result.get());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // A value of 1 means no two applies ever overlapped.
  EXPECT_EQ(most_in_flight.load(), 1);
  EXPECT_EQ(turns.keys(), 0u);
}

TEST(CompletionJobs, ClipJobsOfTwoClipsRunInParallel) {
  AsyncRuntime runtime(2, 2);
  testing::FifoTurnLock turns;
  Signal a_started;
  Signal b_started;
  // Each closure waits for the other to start, so both succeed only when the two clips run at the
  // same time on separate blocking workers.
  auto job_a = await_clip_shape_job(runtime, turns, "clip-a", [&]() -> daw::Status {
    a_started.raise();
    if (!b_started.wait_for(10s)) return daw::fail("clip-b never ran beside clip-a");
    return {};
  });
  auto job_b = await_clip_shape_job(runtime, turns, "clip-b", [&]() -> daw::Status {
    b_started.raise();
    if (!a_started.wait_for(10s)) return daw::fail("clip-a never ran beside clip-b");
    return {};
  });
  // Each task is moved into its own thread and driven there, so neither await waits behind the
  // other.
  auto a = std::async(std::launch::async, [&] { return run_task(runtime, std::move(job_a)); });
  auto b = std::async(std::launch::async, [&] { return run_task(runtime, std::move(job_b)); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

}  // namespace
}  // namespace korvanel::interface::dispatch::test

/*
 * Tests the per-clip turn lock: tickets drawn with take_turn for one clip key are served one after
 * another in the order they were drawn, while tickets for different keys are served independently.
 * A ClipTurn is a ticket. when_served registers a callback that runs once the ticket's turn comes,
 * already inside that call when the ticket is first in line. Destroying the ticket finishes its
 * turn and serves the next live ticket. The lock keeps an entry per clip only while tickets for it
 * exist. The threaded tests hand tickets to detached threads through start_on_thread, and the last
 * test drives the shape and placement job helpers on an AsyncRuntime.
 */
#include "korvanel/interface/dispatch/clip_operation_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/interface/dispatch/async_runtime.h"

namespace korvanel::interface::dispatch {
namespace {

using namespace std::chrono_literals;

// Records the order in which jobs ran and lets a test wait for a count with a limit.
class RunLog {
 public:
  void add(std::string name) {
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
    // Notifying while the lock is held makes each waiter in wait_for_count recheck the size after
    // every added name.
    changed_.notify_all();
  }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; the call returns false if fewer than count
    // names arrive within 10 s.
    return changed_.wait_for(lock, 10s, [&] { return names_.size() >= count; });
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

// Runs a job on its own thread once its turn is served, then finishes the turn there.
void start_on_thread(std::unique_ptr<ClipTurn> turn, RunLog& log, std::string name) {
  // The reference is taken before the move, since `turn` is empty afterwards; the ticket itself
  // then lives inside the callback.
  ClipTurn& served = *turn;
  served.when_served([turn = std::move(turn), &log, name = std::move(name)]() mutable {
    // The job runs on a fresh thread, so the serving thread never runs jobs itself and overtaking
    // would show up in the log.
    std::thread([turn = std::move(turn), &log, name = std::move(name)]() mutable {
      log.add(name);
      // Destroying the ticket here finishes the turn on the job's own thread, which serves the
      // next ticket of the clip.
      turn.reset();
    }).detach();
  });
}

TEST(ClipOperationLock, TicketsOfOneClipRunInTheOrderTheyWereDrawn) {
  struct Case {
    const char* name;
    std::vector<int> hand_over;  // the order in which the jobs start waiting
  };
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2}},
      {"the last waits first", {2, 1, 0}},
      {"the middle waits first", {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipOperationLock lock;
    std::vector<std::unique_ptr<ClipTurn>> turns;
    // The tickets are drawn 0, 1, 2 before any is handed over, so draw order alone must decide the
    // run order: in "the last waits first" C registers first, yet still logs after A and B.
    for (int i = 0; i < 3; ++i)
      turns.push_back(lock.take_turn("clip-a"));
    RunLog log;
    const char* names[] = {"A", "B", "C"};
    for (int index : c.hand_over) {
      start_on_thread(std::move(turns[index]), log, names[index]);
    }
    ASSERT_TRUE(log.wait_for_count(3));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"A", "B", "C"}));
    // The last finish may still be on its way out.
    for (int i = 0; i < 1000 && lock.holds("clip-a"); ++i)
      std::this_thread::sleep_for(1ms);
    // Once every ticket is gone, no clip entry may remain.
    EXPECT_EQ(lock.clips(), 0u);
  }
}

TEST(ClipOperationLock, TicketsOfTwoClipsAreServedAtOnce) {
  ClipOperationLock lock;
  auto a = lock.take_turn("clip-a");
  auto b = lock.take_turn("clip-b");
  bool a_served = false;
  bool b_served = false;
  a->when_served([&] { a_served = true; });
  b->when_served([&] { b_served = true; });
  // Both are first of their clip: served at once, each while the other still holds its turn.
  EXPECT_TRUE(a_served);
  EXPECT_TRUE(b_served);
  // One entry per clip key.
  EXPECT_EQ(lock.clips(), 2u);
}

TEST(ClipOperationLock, AnEntryLivesExactlyWhileTicketsAreOutstanding) {
  ClipOperationLock lock;
  auto first = lock.take_turn("clip-a");
  auto second = lock.take_turn("clip-a");
  bool second_served = false;
  second->when_served([&] { second_served = true; });
  EXPECT_FALSE(second_served);
  // Finishing the first ticket serves the second before reset returns.
  first.reset();
  // The earlier ticket's finish served the later one and kept the entry.
  EXPECT_TRUE(second_served);
  EXPECT_TRUE(lock.holds("clip-a"));
  second.reset();
  // The last ticket's destruction removes the entry.
  EXPECT_FALSE(lock.holds("clip-a"));
  // A fresh entry: its first ticket is served at once.
  auto fresh = lock.take_turn("clip-a");
  bool fresh_served = false;
  fresh->when_served([&] { fresh_served = true; });
  EXPECT_TRUE(fresh_served);
}

TEST(ClipOperationLock, ATicketReleasedBeforeItsTurnIsSkipped) {
  ClipOperationLock lock;
  auto first = lock.take_turn("clip-a");
  auto dropped = lock.take_turn("clip-a");
  auto last = lock.take_turn("clip-a");
  bool last_served = false;
  last->when_served([&] { last_served = true; });
  // This ticket was never served and registered no callback; the lock must pass over it when the
  // first finishes.
  dropped.reset();  // its job never ran
  EXPECT_FALSE(last_served);
  first.reset();
  EXPECT_TRUE(last_served);
  last.reset();
  EXPECT_EQ(lock.clips(), 0u);
}

// The drawer races its take_turn against the held ticket's destruction, and 200 rounds vary the
// interleaving; whichever wins, the late ticket must land in a live entry and be served within 5
// s.
TEST(ClipOperationLock, TicketsDrawnWhileTheLastFinishesNeverLandInARemovedEntry) {
  ClipOperationLock lock;
  for (int round = 0; round < 200; ++round) {
    auto held = lock.take_turn("clip-a");
    std::promise<std::unique_ptr<ClipTurn>> drawn;
    std::thread drawer([&] { drawn.set_value(lock.take_turn("clip-a")); });
    held.reset();
    drawer.join();
    auto late = drawn.get_future().get();
    std::promise<void> served;
    late->when_served([&] { served.set_value(); });
    ASSERT_EQ(served.get_future().wait_for(5s), std::future_status::ready) << round;
    // A further ticket waits for it.
    auto further = lock.take_turn("clip-a");
    bool further_served = false;
    further->when_served([&] { further_served = true; });
    EXPECT_FALSE(further_served);
    late.reset();
    EXPECT_TRUE(further_served);
    further.reset();
    // ASSERT stops at the first round that leaves an entry behind.
    ASSERT_EQ(lock.clips(), 0u);
  }
}

TEST(ClipOperationLock, AFailingJobStillLetsTheNextTicketRun) {
  AsyncRuntime runtime(2, 2);
  // Uses the process-wide lock, the same one the job helpers take turns on.
  ClipOperationLock& lock = process_clip_operation_lock();
  // The job throws; the test expects a failed status from awaiting it rather than an escaping
  // exception.
  auto failing = await_clip_shape_job(runtime, lock, "clip-f", []() -> daw::Status {
    throw std::runtime_error("boom");
  });
  bool ran = false;
  auto next = await_clip_placement_job(runtime, lock, "clip-f", [&]() -> daw::Status {
    ran = true;
    return {};
  });
  std::promise<daw::Status> first_result;
  std::promise<daw::Status> second_result;
  // The coroutine awaits the jobs strictly one after the other; the promises are taken by
  // reference and outlive it because the test waits on their futures.
  runtime.spawn([](Task<daw::Status> a, Task<daw::Status> b, std::promise<daw::Status>& ra,
                   std::promise<daw::Status>& rb) -> Task<void> {
    ra.set_value(co_await std::move(a));
    rb.set_value(co_await std::move(b));
  }(std::move(failing), std::move(next), first_result, second_result));
  auto first = first_result.get_future();
  auto second = second_result.get_future();
  // The 20 s limit turns a lost turn into a failure instead of a hang.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(ran);
  // Both jobs released their turns, failure included.
  EXPECT_FALSE(lock.holds("clip-f"));
}

}  // namespace
}  // namespace korvanel::interface::dispatch

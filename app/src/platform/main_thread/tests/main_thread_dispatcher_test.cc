/*
 * Tests the GLib dispatcher against GLib's real default context. Tasks run in place on the
 * building thread, queue in posting order from other threads, and are refused and destroyed unrun
 * after stop_accepting. The VST3 host's executor posts through vst3_executor_over and stops with
 * the dispatcher. MainLoop runs the context with a ten-second guard, so a lost task fails a test
 * instead of hanging it. DropProbe and Owned compare how often a task's captures were destroyed
 * with how often the task ran.
 */
#include "korvanel/platform/main_thread_dispatcher.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::platform {
namespace {

// Runs the default context's loop until a task quits it (or ten seconds pass).
class MainLoop {
 public:
  MainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~MainLoop() { g_main_loop_unref(loop_); }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void run() {
    // The guard source is removed only when it did not fire; once fired it returned
    // G_SOURCE_REMOVE and is already gone.
    const guint guard = g_timeout_add_seconds(10, &MainLoop::time_out, this);
    g_main_loop_run(loop_);
    if (!timed_out_) g_source_remove(guard);
  }
  void quit() { g_main_loop_quit(loop_); }
  bool timed_out() const { return timed_out_; }

 private:
  static gboolean time_out(gpointer self) {
    static_cast<MainLoop*>(self)->timed_out_ = true;
    static_cast<MainLoop*>(self)->quit();
    return G_SOURCE_REMOVE;
  }
  GMainLoop* loop_;
  bool timed_out_ = false;
};

// Runs whatever is already queued on the default context.
void drain_default_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Counts, in its destructor, whether the task that owned it ever ran.
struct DropProbe {
  // The counters sit behind shared pointers, so a task's copies stay valid wherever and whenever
  // that task is destroyed.
  std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> ran = std::make_shared<std::atomic<int>>(0);
};
struct Owned {
  std::shared_ptr<std::atomic<int>> dropped;
  explicit Owned(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
  // The defaulted move empties the source's pointer, so only the last holder counts. A task moved
  // several times and then destroyed once leaves dropped at exactly 1.
  Owned(Owned&& other) noexcept = default;
  Owned& operator=(Owned&&) = delete;
  ~Owned() {
    if (dropped) ++*dropped;
  }
};

TEST(MainThreadDispatcher, RunsInlineOnTheThreadThatBuiltIt) {
  auto dispatcher = build_main_thread_dispatcher();
  EXPECT_TRUE(dispatcher->is_main_thread());
  bool ran = false;
  std::thread::id ran_on;
  ASSERT_TRUE(dispatcher->run_on_main_thread(MainThreadTask([&] {
    ran = true;
    ran_on = std::this_thread::get_id();
  })));
  EXPECT_TRUE(ran);  // before the call returned, with no loop running
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // The in-place path never touches the context, so nothing is left pending.
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

TEST(MainThreadDispatcher, QueuesFromOtherThreadsInOrderAndReturnsBeforeTheTaskRuns) {
  auto dispatcher = build_main_thread_dispatcher();
  const auto main_thread = std::this_thread::get_id();
  MainLoop loop;
  constexpr int kTasks = 200;
  std::vector<int> order;  // touched on the main thread only
  std::atomic<int> off_main{0};
  std::atomic<int> ran_before_return{0};
  bool worker_sees_main = true;

  // The main thread does not run the loop while the worker posts: a post that ran the task
  // on the worker (as taking over an idle context would) shows up here.
  std::thread worker([&] {
    worker_sees_main = dispatcher->is_main_thread();
    for (int i = 0; i < kTasks; ++i) {
      auto posted = dispatcher->run_on_main_thread(MainThreadTask([&, i] {
        if (std::this_thread::get_id() != main_thread) ++off_main;
        order.push_back(i);
      }));
      ASSERT_TRUE(posted) << posted.error();
      // The main thread is blocked in join and runs no loop, so any growth of order here means the
      // post ran the task itself.
      if (static_cast<int>(order.size()) > i) ++ran_before_return;
    }
    // The quit task is queued after all 200 tasks, so the loop runs them all before quitting.
    ASSERT_TRUE(dispatcher->run_on_main_thread(MainThreadTask([&] { loop.quit(); })));
  });
  // Joining before running the loop means all 201 tasks are queued before any of them runs.
  worker.join();
  EXPECT_TRUE(order.empty());
  loop.run();

  EXPECT_FALSE(loop.timed_out());
  EXPECT_FALSE(worker_sees_main);
  EXPECT_EQ(off_main.load(), 0);
  EXPECT_EQ(ran_before_return.load(), 0);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i)
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(MainThreadDispatcher, PostsFromSeveralThreadsWhileTheLoopRuns) {
  auto dispatcher = build_main_thread_dispatcher();
  MainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kTasksEach = 100;
  std::vector<std::vector<int>> seen(kThreads);  // per thread, in the order they ran
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasksEach; ++i) {
        (void)dispatcher->run_on_main_thread(MainThreadTask([&, t, i] {
          seen[static_cast<std::size_t>(t)].push_back(i);
          // Each thread's last task increments finished; the one that brings it to 4 quits the
          // loop.
          if (i == kTasksEach - 1 && ++finished == kThreads) loop.quit();
        }));
      }
    });
  }
  loop.run();
  // The threads are joined only after the loop returns, because their tasks need the loop running
  // while they post.
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(loop.timed_out());
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kTasksEach));
    for (int i = 0; i < kTasksEach; ++i)
      EXPECT_EQ(one[static_cast<std::size_t>(i)], i);
  }
}

TEST(MainThreadDispatcher, FailsAfterTheLoopQuitAndDropsTheTaskUnrun) {
  auto dispatcher = build_main_thread_dispatcher();
  {
    MainLoop loop;
    std::thread worker(
        [&] { (void)dispatcher->run_on_main_thread(MainThreadTask([&] { loop.quit(); })); });
    loop.run();
    worker.join();
  }
  dispatcher->stop_accepting();
  EXPECT_FALSE(dispatcher->accepting());

  DropProbe probe;
  daw::Status posted;
  std::thread worker([&] {
    posted = dispatcher->run_on_main_thread(
        MainThreadTask([owned = Owned(probe.dropped), ran = probe.ran] { ++*ran; }));
  });
  worker.join();
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "the main event loop has quit");
  EXPECT_EQ(probe.dropped->load(), 1);
  // Draining shows the refused task was not queued to run later.
  drain_default_context();
  EXPECT_EQ(probe.ran->load(), 0);

  // The main thread itself still runs its own tasks.
  bool ran_inline = false;
  EXPECT_TRUE(dispatcher->run_on_main_thread(MainThreadTask([&] { ran_inline = true; })));
  EXPECT_TRUE(ran_inline);
}

TEST(MainThreadDispatcher, TheVst3HostPostsThroughItAndStopsWithIt) {
  auto dispatcher = build_main_thread_dispatcher();
  auto executor = vst3_executor_over(dispatcher);
  const auto main_thread = std::this_thread::get_id();
  EXPECT_TRUE(executor->is_main_thread());

  MainLoop loop;
  // on_main starts false, so a dispatch that never ran the lambda cannot pass EXPECT_TRUE.
  daw::Expected<bool, daw::vst3::DispatchFailure> on_main = false;
  std::thread worker([&] {
    EXPECT_FALSE(executor->is_main_thread());
    on_main = daw::vst3::dispatch_to_main_thread(
        executor.get(), daw::vst3::kControllerLifecycle,
        [&] { return std::this_thread::get_id() == main_thread; });
    (void)dispatcher->run_on_main_thread(MainThreadTask([&] { loop.quit(); }));
  });
  loop.run();
  worker.join();
  ASSERT_TRUE(on_main);
  EXPECT_TRUE(*on_main);

  dispatcher->stop_accepting();
  daw::Expected<bool, daw::vst3::DispatchFailure> refused = false;
  std::thread late([&] {
    // After stop_accepting the VST3 dispatch fails too. Its message is kMainLoopGone behind the
    // host's own prefix.
    refused = daw::vst3::dispatch_to_main_thread(executor.get(), daw::vst3::kDestroyLifecycle,
                                                 [] { return true; });
  });
  late.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "VST3 controller main-thread dispatch failed: the main event loop has quit");
}

TEST(MainThreadDispatcher, PostForLaterWaitsForTheLoopEvenOnTheMainThread) {
  auto dispatcher = build_main_thread_dispatcher();
  std::vector<int> order;
  // Posted from the main thread, yet nothing runs before draining. The nested post lands after the
  // running task, giving 1, 2, 3; an in-place run would give 1, 3, 2.
  ASSERT_TRUE(dispatcher->post_for_later(MainThreadTask([&] {
    order.push_back(1);
    // Posted from inside a task: after this one, never nested in it.
    (void)dispatcher->post_for_later(MainThreadTask([&] { order.push_back(3); }));
    order.push_back(2);
  })));
  EXPECT_TRUE(order.empty());
  drain_default_context();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // Once the loop is gone nothing is queued, from any thread.
  dispatcher->stop_accepting();
  DropProbe probe;
  // Refused even though the caller is the main thread, since post_for_later has no in-place
  // branch.
  daw::Status posted =
      dispatcher->post_for_later(MainThreadTask([owned = Owned(probe.dropped)] {}));
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "the main event loop has quit");
  EXPECT_EQ(probe.dropped->load(), 1);
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace korvanel::platform

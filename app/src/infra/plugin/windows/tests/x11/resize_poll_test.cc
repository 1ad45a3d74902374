// The resize poll of an editor in its own window, against the registry's own poll thread: a
// frame whose requests the test sets (zeros included) and can hold inside a pass, and a
// main-thread road that counts what the poll posts and can leave it unanswered.

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "registry_fixture.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;

bool on_resize_poll_thread() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return std::string_view(name) == kResizePollOsThreadName;
}

// Forwards every task to the real main loop; counts the resize poll's posts and, when told,
// keeps them instead, never run and never answered.
class PollCountingDispatcher final : public platform::MainThreadDispatcher {
 public:
  explicit PollCountingDispatcher(std::shared_ptr<platform::MainThreadDispatcher> inner)
      : inner_(std::move(inner)) {}
  bool is_main_thread() const override { return inner_->is_main_thread(); }
  daw::Status run_on_main_thread(platform::MainThreadTask task) override {
    if (on_resize_poll_thread()) {
      ++poll_posts;
      if (swallow) {
        const std::lock_guard lock(mutex_);
        kept_.push_back(std::move(task));
        return {};
      }
    }
    return inner_->run_on_main_thread(std::move(task));
  }
  void drop_kept() {
    const std::lock_guard lock(mutex_);
    kept_.clear();
  }

  std::atomic<int> poll_posts{0};
  std::atomic<bool> swallow{false};

 private:
  std::shared_ptr<platform::MainThreadDispatcher> inner_;
  std::mutex mutex_;
  std::vector<platform::MainThreadTask> kept_;
};

class ResizePollTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    app.main_thread = road;
  }
  void TearDown() override {
    road->drop_kept();
    RegistryTest::TearDown();
  }

  // Opens the editor; its frame, once its poll runs.
  std::shared_ptr<FakeFrame> open_with_poll(const std::string& instance_id) {
    id = add(instance_id);
    label = own_window_label(id);
    EXPECT_TRUE(open(id));
    EXPECT_TRUE(pump_until([] { return running_resize_polls() == 1; }));
    auto frame = factories[id]->last_view->frame();
    EXPECT_TRUE(pump_until([&] { return frame->takes_done.load() >= 1; }));
    return frame;
  }
  // Lets `passes` more passes of the poll go by.
  bool passes_go_by(FakeFrame& frame, int passes) {
    const int from = frame.takes_done.load();
    return pump_until([&] { return frame.takes_done.load() >= from + passes; });
  }
  bool window_is(std::uint32_t width, std::uint32_t view_height) {
    return pump_until([&] {
      const RootRect rect = root_rect(xid(label));
      return rect.width == static_cast<int>(width) * scale &&
             rect.height == static_cast<int>(view_height + 28) * scale;
    });
  }
  std::shared_ptr<ViewStopFlag> stop_flag() {
    auto record = registry.get_entry(id)->opened.lock();
    return (**record)->stop;
  }

  std::shared_ptr<PollCountingDispatcher> road = std::make_shared<PollCountingDispatcher>(dispatcher);
  std::uint64_t id = 0;
  std::string label;
};

TEST_F(ResizePollTest, ASizeWithoutWidthOrHeightPostsNothing) {
  const auto frame = open_with_poll("inst-zero");
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 0}, {640, 0}, {0, 480}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    frame->put(width, height);
    ASSERT_TRUE(pump_until([&] { return !frame->pending(); }));  // taken by a pass
    ASSERT_TRUE(passes_go_by(*frame, 2));
    EXPECT_EQ(road->poll_posts.load(), 0);
  }
  EXPECT_TRUE(window_is(320, 200));
}

TEST_F(ResizePollTest, OneRequestIsOneJobInTheNextPass) {
  const auto frame = open_with_poll("inst-once");
  frame->request(800, 600, false);
  ASSERT_TRUE(pump_until([&] { return road->poll_posts.load() == 1; }));
  EXPECT_TRUE(window_is(800, 600));
  // Nothing more until the plug-in asks again.
  ASSERT_TRUE(passes_go_by(*frame, 4));
  EXPECT_EQ(road->poll_posts.load(), 1);
  frame->request(640, 480, false);
  ASSERT_TRUE(pump_until([&] { return road->poll_posts.load() == 2; }));
  EXPECT_TRUE(window_is(640, 480));
}

TEST_F(ResizePollTest, TwoRequestsInOnePassPostTheLatest) {
  const auto frame = open_with_poll("inst-twice");
  // The poll stops inside its next pass, before it takes the slot.
  frame->hold_takes();
  const int begun = frame->takes_begun.load();
  ASSERT_TRUE(pump_until([&] { return frame->takes_begun.load() > begun; }));
  frame->request(800, 600, false);
  frame->request(900, 700, false);
  frame->release_takes();
  ASSERT_TRUE(pump_until([&] { return road->poll_posts.load() == 1; }));
  EXPECT_TRUE(window_is(900, 700));
  ASSERT_TRUE(passes_go_by(*frame, 3));
  EXPECT_EQ(road->poll_posts.load(), 1);
}

TEST_F(ResizePollTest, AMainThreadThatNeverAnswersEndsThePollAfterTheWait) {
  app.reply_timeout = 300ms;  // the poll takes the bound with the app when the window opens
  const auto frame = open_with_poll("inst-deaf");
  road->swallow = true;
  daw::LogCapture capture;
  frame->request(800, 600, false);
  ASSERT_TRUE(pump_until([&] { return road->poll_posts.load() == 1; }));
  // The poll waits its bound for an answer that never comes, then ends alone.
  EXPECT_TRUE(pump_until([] { return running_resize_polls() == 0; }, 10s));
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"[plugin-window] korvanel-plugin-resize-poll-" + label +
                                     " ends: timed out waiting on channel"});
  // The window keeps its size, and later requests go unheard.
  frame->request(640, 480, false);
  pump_for(200ms);
  EXPECT_TRUE(frame->pending());
  EXPECT_EQ(road->poll_posts.load(), 1);
  EXPECT_TRUE(window_is(320, 200));
}

TEST_F(ResizePollTest, AStopDuringTheSleepPostsNothing) {
  const auto frame = open_with_poll("inst-stop");
  // Let one pass find nothing, then ask and stop while the poll sleeps after it.
  frame->hold_takes();
  const int begun = frame->takes_begun.load();
  ASSERT_TRUE(pump_until([&] { return frame->takes_begun.load() > begun; }));
  const auto stop = stop_flag();
  frame->release_takes();
  // The pass found nothing and sleeps now; the next pass is 33 ms away.
  while (frame->takes_done.load() != begun + 1) {
  }
  frame->request(800, 600, false);
  stop->store(true);
  ASSERT_EQ(frame->takes_begun.load(), begun + 1);  // both landed before another pass began
  EXPECT_TRUE(pump_until([] { return running_resize_polls() == 0; }));
  pump_for(100ms);
  EXPECT_EQ(road->poll_posts.load(), 0);
  EXPECT_EQ(frame->takes_done.load(), begun + 1);
  EXPECT_TRUE(frame->pending());
  EXPECT_TRUE(window_is(320, 200));
}

}  // namespace
}  // namespace korvanel::infra::plugin

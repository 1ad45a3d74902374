/*
 * Exercises MenuState and its two commands against a dispatcher that owns a real second thread
 * acting as the main thread, so each rebuild from the test thread goes through post-and-wait.
 * RecordingRenderer captures every installed model and notes any render off that thread, and the
 * fixture installs one menu first, so counts start at 1. The tests cover argument decoding,
 * language switching, failures that keep stored values, the missing-state answer and four writers
 * racing the setters.
 */
#include "korvanel/interface/menu/menu_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "command_harness.h"
#include "korvanel/interface/menu/menu_commands.h"

namespace korvanel::interface::menu {
namespace {

// A "main thread" of its own that runs posted tasks in order.
class LoopDispatcher final : public platform::MainThreadDispatcher {
 public:
  // The thread starts running loop() here; thread_ is declared last, so the mutex, condition
  // variable and queue are constructed before it touches them.
  LoopDispatcher() : thread_([this] { loop(); }) {}
  ~LoopDispatcher() override {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    // loop returns only once the queue is empty, so tasks already posted still run before join
    // returns.
    thread_.join();
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  daw::Status run_on_main_thread(platform::MainThreadTask task) override {
    // A task posted from the loop thread itself runs at once instead of queueing behind the task
    // that posted it.
    if (is_main_thread()) {
      task.run();
      return {};
    }
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
    return {};
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      // The queue can be empty here only after stop_ was set.
      if (tasks_.empty()) return;
      platform::MainThreadTask task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs so other threads can post meanwhile.
      lock.unlock();
      task.run();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::MainThreadTask> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Records every installed model, checks it is installed on the main thread, and fails on
// request.
struct RecordingRenderer {
  // This loop thread is the main thread handed to MenuState, so is_main_thread inside the renderer
  // tells whether rendering happened where MenuState promised.
  std::shared_ptr<LoopDispatcher> main = std::make_shared<LoopDispatcher>();
  std::mutex mutex;
  std::vector<MenuBarModel> installed;
  std::string fail_with;
  bool off_main_thread = false;

  MenuState::Renderer renderer() {
    return [this](const MenuBarModel& model) -> daw::Status {
      const std::lock_guard lock(mutex);
      if (!main->is_main_thread()) off_main_thread = true;
      // A non-empty fail_with makes each render fail without recording, so count() shows
      // successful installs only.
      if (!fail_with.empty()) return daw::fail(fail_with);
      installed.push_back(model);
      return {};
    };
  }
  std::size_t count() {
    const std::lock_guard lock(mutex);
    return installed.size();
  }
  MenuBarModel last() {
    const std::lock_guard lock(mutex);
    return installed.back();
  }
};

std::vector<std::string> recent_ids(const MenuBarModel& model) {
  std::vector<std::string> ids;
  // File's entry 3 is Open Recent; a separator contributes an empty id.
  for (const MenuEntry& entry : model.menus.at(1).entries.at(3).entries)
    ids.push_back(entry.id);
  return ids;
}

struct MenuCommands : ::testing::Test {
  RecordingRenderer renderer;
  testing::CommandHarness harness;
  std::shared_ptr<MenuState> state;

  void SetUp() override {
    state =
        harness.manage(std::make_shared<MenuState>("korvanel", renderer.main, renderer.renderer()));
    // This initial build is the first installed model, which every later count includes.
    ASSERT_TRUE(state->build_native_menu());
    ASSERT_EQ(renderer.count(), 1u);
  }
};

TEST_F(MenuCommands, RecentProjectsRebuildOnTheMainThread) {
  // Objects and two-element arrays are both accepted, field order does not matter, and unknown
  // fields such as "extra" are ignored.
  auto answer = harness.call(
      "set_recent_projects",
      R"({"items":[{"path":"/a.korvanel","label":"A","extra":1},["/b","B"],{"label":"C","path":"/a::b"}]})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(), "null");
  ASSERT_EQ(renderer.count(), 2u);
  EXPECT_FALSE(renderer.off_main_thread);
  EXPECT_EQ(recent_ids(renderer.last()),
            (std::vector<std::string>{"open_recent::/a.korvanel", "open_recent::/b",
                                      "open_recent::/a::b", "", "clear_recent"}));
  // The same list again still rebuilds.
  answer = harness.call("set_recent_projects", R"({"items":[["/b","B"]]})");
  answer = harness.call("set_recent_projects", R"({"items":[["/b","B"]]})");
  // The two identical calls each render again: 2 before plus 2 makes 4.
  EXPECT_EQ(renderer.count(), 4u);
  answer = harness.call("set_recent_projects", R"({"items":[]})");
  EXPECT_EQ(recent_ids(renderer.last()), (std::vector<std::string>{"recent_empty"}));
}

TEST_F(MenuCommands, LanguageSwitchesTheLabels) {
  ASSERT_TRUE(harness.call("set_native_menu_language", R"({"language":"ja"})").resolved());
  EXPECT_EQ(renderer.last().menus[1].label, "ファイル");
  EXPECT_EQ(state->language(), "ja");
  ASSERT_TRUE(harness.call("set_native_menu_language", R"({"language":"en"})").resolved());
  EXPECT_EQ(renderer.last().menus[1].label, "File");
  // An empty language code selects the Japanese labels.
  ASSERT_TRUE(harness.call("set_native_menu_language", R"({"language":""})").resolved());
  EXPECT_EQ(renderer.last().menus[1].label, "ファイル");
}

TEST_F(MenuCommands, BadArgumentsLeaveTheStateAlone) {
  // Each bad shape is rejected while decoding arguments, before the body runs, so nothing is
  // stored or rendered and the count stays at 1.
  for (const char* args : {R"({})", R"({"items":[{"path":"/a"}]})", R"({"items":[["/a"]]})",
                           R"({"items":"x"})", R"({"items":[{"path":1,"label":"a"}]})"}) {
    const auto answer = harness.call("set_recent_projects", args);
    EXPECT_TRUE(answer.rejected()) << args;
    EXPECT_TRUE(
        answer.error().starts_with("invalid args `items` for command "
                                   "`set_recent_projects`: "))
        << answer.error();
  }
  EXPECT_NE(harness.call("set_recent_projects", R"({"items":[{"path":"/a"}]})")
                .error()
                .find("missing field `label`"),
            std::string::npos);
  EXPECT_TRUE(harness.call("set_native_menu_language", R"({"language":3})").rejected());
  EXPECT_TRUE(harness.call("set_native_menu_language", R"({})").rejected());
  EXPECT_EQ(renderer.count(), 1u);
  EXPECT_TRUE(state->recent_items().empty());
  EXPECT_EQ(state->language(), "en");
}

TEST_F(MenuCommands, AFailedRebuildKeepsTheValuesForTheNextOne) {
  renderer.fail_with = "menu bar could not be built";
  auto answer = harness.call("set_recent_projects", R"({"items":[["/kept","Kept"]]})");
  ASSERT_TRUE(answer.rejected());
  // The renderer's text reaches the caller unchanged, without the dispatch prefix.
  EXPECT_EQ(answer.error(), "menu bar could not be built");
  answer = harness.call("set_native_menu_language", R"({"language":"ja"})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(renderer.count(), 1u);

  renderer.fail_with.clear();
  // Both values stored during the failed rebuilds survive: the new language and the earlier recent
  // list show together.
  ASSERT_TRUE(harness.call("set_native_menu_language", R"({"language":"ja"})").resolved());
  const MenuBarModel shown = renderer.last();
  EXPECT_EQ(shown.menus[1].label, "ファイル");
  EXPECT_EQ(recent_ids(shown).front(), "open_recent::/kept");
}

TEST(MenuCommandsWithoutMenu, AnswerThatTheMenuIsNotInstalled) {
  // A harness with no managed MenuState exercises the lookup failure.
  testing::CommandHarness harness;
  const auto answer = harness.call("set_native_menu_language", R"({"language":"en"})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "the native menu is not installed");
}

TEST(MenuStateConcurrency, RebuildsNeverInterleaveAndTheLastValuesWin) {
  RecordingRenderer renderer;
  MenuState state("korvanel", renderer.main, renderer.renderer());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&state, t] {
      for (int i = 0; i < 25; ++i) {
        (void)state.set_recent_projects({RecentItem{"/" + std::to_string(t), "x"}});
        (void)state.set_language(i % 2 == 0 ? "en" : "ja");
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  // 4 writers times 25 rounds times 2 setters, each rebuilding once, give 200 renders.
  EXPECT_EQ(renderer.count(), 200u);
  EXPECT_FALSE(renderer.off_main_thread);
  ASSERT_TRUE(state.build_native_menu());
  // After all writers finish, a fresh build must equal a model built directly from the stored
  // values.
  EXPECT_EQ(renderer.last(), build_menu_model(state.language(), state.recent_items(), "korvanel"));
}

}  // namespace
}  // namespace korvanel::interface::menu

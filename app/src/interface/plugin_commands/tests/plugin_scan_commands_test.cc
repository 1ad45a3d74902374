// The plug-in list and scan commands through the dispatcher, with a recording application
// handle whose data folder holds the cache.

#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "korvanel/infra/plugin/scan_events.h"

namespace korvanel::interface::plugin_commands {
namespace {

using namespace std::chrono_literals;

// The four scan and list commands, each declared under "plugin".
const auto kRows =
    korvanel::testing::test_table<4>({dispatch::declared<kPluginListAvailable>("plugin"),
                                      dispatch::declared<kPluginScanStatus>("plugin"),
                                      dispatch::declared<kPluginScanCancel>("plugin"),
                                      dispatch::declared<kPluginScanStart>("plugin")});

// Members are initialized in declaration order, so the harness exists before the service and the
// cache are handed to it.
struct Commands {
  korvanel::testing::CommandHarness harness{kRows};
  std::shared_ptr<PluginScanService> service = harness.manage(PluginScanService::create());
  std::shared_ptr<PluginCacheState> cache = harness.manage(std::make_shared<PluginCacheState>());

  // Shuts the service down with a 10 s deadline before the members are destroyed; the result is
  // ignored.
  ~Commands() { (void)service->shutdown(std::chrono::steady_clock::now() + 10s); }

  bool completed() const {
    for (const auto& event : harness_events()) {
      if (event.name == infra::plugin::kScanCompletedEvent) return true;
    }
    return false;
  }
  // The harness's event accessor is called through a non-const pointer, so the const method casts
  // this.
  std::vector<korvanel::testing::RecordedEvent> harness_events() const {
    return const_cast<Commands*>(this)->harness.app().events();
  }
};

TEST(PluginScanCommands, StatusAndCancelWithoutARun) {
  Commands c;
  // Cancel with no run in progress still resolves, with null.
  EXPECT_EQ(c.harness.call("plugin_scan_cancel", "{}").json(), "null");
  EXPECT_EQ(c.harness.call("plugin_scan_status", "{}").json(),
            R"({"running":false,"cancelRequested":false})");
}

TEST(PluginScanCommands, ListAnswersTheKnownPluginsInOrderOrThePoisonText) {
  Commands c;
  daw::plugin::PluginInfo a;
  a.name = "A";
  daw::plugin::PluginInfo b;
  b.name = "B";
  (**c.cache->plugins.lock()) = {a, b};
  const auto answer = c.harness.call("plugin_list_available", "{}");
  ASSERT_TRUE(answer.resolved());
  EXPECT_EQ(answer.json(), daw::json::to_compact(std::vector<daw::plugin::PluginInfo>{a, b}));
  try {
    // Throwing while the lock is held poisons it; the catch only discards the exception.
    auto held = c.cache->plugins.lock();
    throw 1;
  } catch (int) {
  }
  // Once the lock is poisoned, the list rejects with this text instead of answering.
  EXPECT_EQ(c.harness.call("plugin_list_available", "{}").error(), "cache poisoned");
}

TEST(PluginScanCommands, StartRunsOneScanAtATimeAndCancelEndsIt) {
  Commands c;
  // "{}" carries no rescanAll, so the start is rejected and emits no event.
  EXPECT_TRUE(c.harness.call("plugin_scan_start", "{}").rejected());
  EXPECT_TRUE(c.harness.app().events().empty());

  const auto started = c.harness.call("plugin_scan_start", R"({"rescanAll":true})");
  ASSERT_TRUE(started.resolved()) << started.error();
  EXPECT_EQ(started.json(), "null");
  // A null skipPaths is accepted in the arguments.
  const auto again = c.harness.call("plugin_scan_start", R"({"rescanAll":false,"skipPaths":null})");
  // The first run may already be over on an empty machine; otherwise the second is refused.
  if (again.rejected()) {
    EXPECT_EQ(again.error(), "plugin scan already running");
  }
  const auto events = c.harness.app().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "plugin:scan-started");
  // The first event recorded is the scan start, with its payload of a total of 0.
  EXPECT_EQ(events.front().payload, R"({"total":0})");

  EXPECT_EQ(c.harness.call("plugin_scan_cancel", "{}").json(), "null");
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // Cancels, then polls every 5 ms for up to 60 s until the scan-completed event is recorded.
  while (!c.completed() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(c.completed());
  // Polls with no time limit until the status reads idle with no cancel pending.
  while (c.harness.call("plugin_scan_status", "{}").json() !=
         R"({"running":false,"cancelRequested":false})") {
    std::this_thread::sleep_for(1ms);
  }
}

TEST(PluginScanCommands, UnresolvableDataFolderRejectsTheStart) {
  Commands c;
  c.harness.app().fail_app_data_dir("unknown path");
  // A start whose data folder cannot be resolved rejects with the folder's own text and emits
  // nothing.
  EXPECT_EQ(c.harness.call("plugin_scan_start", R"({"rescanAll":false})").error(), "unknown path");
  EXPECT_TRUE(c.harness.app().events().empty());
}

TEST(PluginScanCommands, RequestCarriesTheFixedLimits) {
  // The arguments are the cache path, rescanAll, skip paths, force-rescan paths and extra folders,
  // checked in that order below.
  const auto request = plugin_scan_request("/d/plugin_cache.json", true, {"/s"}, {"/f"}, {"/e"});
  EXPECT_EQ(request.max_entries, 200'000U);
  EXPECT_EQ(request.max_depth, 64U);
  EXPECT_EQ(request.max_bundles, 20'000U);
  // 4,194,304 is 4 × 1024 × 1024, that is 4 MiB.
  EXPECT_EQ(request.max_reply_bytes, 4'194'304U);
  EXPECT_FALSE(request.follow_directory_symlinks);
  EXPECT_TRUE(request.rescan_all);
  EXPECT_EQ(request.skip_paths, std::vector<std::filesystem::path>{"/s"});
  EXPECT_EQ(request.force_rescan_paths, std::vector<std::filesystem::path>{"/f"});
  EXPECT_EQ(request.extra_dirs, std::vector<std::filesystem::path>{"/e"});
}

// The registered commands of the whole table: Debian's zam-plugins scanned by command,
// watched to the end, then listed.
TEST(PluginScanCommands, RegisteredScanOfTheZamPluginsThenListed) {
  if (!std::filesystem::exists("/usr/lib/vst3/ZamCompX2.vst3")) GTEST_SKIP() << "no zam-plugins";
  korvanel::testing::CommandHarness harness;
  auto service = harness.manage(PluginScanService::create());
  harness.manage(std::make_shared<PluginCacheState>());
  // extraDirs adds the system VST3 folder to the folders scanned.
  const auto started =
      harness.call("plugin_scan_start", R"({"rescanAll":true,"extraDirs":["/usr/lib/vst3"]})");
  ASSERT_TRUE(started.resolved()) << started.error();
  // Polls the status every 20 ms for up to 120 s until it reads idle.
  const auto limit = std::chrono::steady_clock::now() + 120s;
  std::string status;
  while (std::chrono::steady_clock::now() < limit) {
    status = harness.call("plugin_scan_status", "{}").json();
    if (status == R"({"running":false,"cancelRequested":false})") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, R"({"running":false,"cancelRequested":false})");
  const auto listed = harness.call("plugin_list_available", "{}");
  ASSERT_TRUE(listed.resolved()) << listed.error();
  EXPECT_NE(listed.json().find("ZamCompX2"), std::string::npos);
  // Cancel after the run has ended still answers null.
  EXPECT_EQ(harness.call("plugin_scan_cancel", "{}").json(), "null");
  (void)service->shutdown(std::chrono::steady_clock::now() + 10s);
}

}  // namespace
}  // namespace korvanel::interface::plugin_commands

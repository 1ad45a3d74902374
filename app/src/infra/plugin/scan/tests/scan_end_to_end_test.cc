// Whole runs through the service: discovery and probe children, the events, the commit into
// the cache file and the list of known plug-ins.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "scan_fixture.h"

namespace korvanel::infra::plugin {
namespace {

using namespace std::chrono_literals;
using testing::ScanFixture;
namespace fs = std::filesystem;

// The error_code overload of directory_iterator yields no entries instead of throwing when the
// folder is absent. Sorting makes the order of the bundles fixed.
std::vector<fs::path> zam_bundles() {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/vst3", error)) {
    if (entry.path().filename().string().starts_with("Za")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fixture, a service and a shared list. start() hands the service a fresh runner, the fixture's
// sink and a commit bound to the fixture's cache path and this state, so
// list_available_plugins(*state) sees what a run committed.
struct ServiceScan {
  ScanFixture f;
  std::shared_ptr<PluginScanService> service = PluginScanService::create();
  std::shared_ptr<PluginCacheState> state = std::make_shared<PluginCacheState>();

  daw::Expected<std::uint64_t, std::string> start(ScanRunRequest request) {
    return service->start(std::move(request),
                          std::make_shared<PluginScanRunner>(ScanFixture::environment()), f.sink,
                          std::make_shared<PluginScanCommit>(f.cache_path(), state));
  }
};

TEST(ScanEndToEnd, SeventeenZamBundlesAreScannedCommittedAndListed) {
  const std::vector<fs::path> zam = zam_bundles();
  // The test only runs when exactly 17 matching bundles are installed.
  if (zam.size() != 17) GTEST_SKIP() << "zam-plugins not installed: scripts/setup.sh installs them";
  ServiceScan s;
  ScanRunRequest request = s.f.request(0);
  // Replacing extra_dirs means the fixture's own root is not scanned.
  request.extra_dirs = {"/usr/lib/vst3"};
  request.probe_options.time_limit = 60s;
  // The first run started on a service gets id 1; the cancel test shows the next one gets 2.
  ASSERT_EQ(s.start(request), 1U);
  ASSERT_TRUE(s.f.sink->wait_completed(120s));

  const auto events = s.f.sink->events();
  std::vector<std::string> expected_progress;
  // /usr/lib/vst3 may hold other bundles besides the zam ones.
  ASSERT_EQ(events.front().name, kScanStartedEvent);
  // The scan_started event reports a total of 0 before discovery.
  EXPECT_EQ(events.front().payload, R"({"total":0})");
  std::size_t progress = 0;
  std::size_t index = 1;
  for (; index < events.size() && events[index].name == kScanProgressEvent; ++index)
    ++progress;
  // There is one progress event before each bundle plus one at the end. With only the 17 bundles
  // this gives 18 events and a total of 17.
  ASSERT_GE(progress, 18U);
  const std::size_t total = progress - 1;
  // Before the i-th bundle, completed is i and total is the bundle count.
  for (std::size_t i = 0; i < progress; ++i) {
    const std::string prefix = R"({"completed":)" + std::to_string(i) + R"(,"total":)" +
                               std::to_string(total) + R"(,"currentPath":")";
    EXPECT_TRUE(events[1 + i].payload.starts_with(prefix)) << events[1 + i].payload;
  }
  // events[progress] is the last progress event, since they occupy indexes 1 through progress. Its
  // currentPath is empty.
  EXPECT_EQ(events[progress].payload, R"({"completed":)" + std::to_string(total) + R"(,"total":)" +
                                          std::to_string(total) + R"(,"currentPath":""})");
  // Any failed-item events follow the progress events, and exactly one completed event closes the
  // run.
  while (index < events.size() && events[index].name == kScanFailedItemEvent)
    ++index;
  ASSERT_EQ(index + 1, events.size());
  EXPECT_EQ(events.back().name, kScanCompletedEvent);
  // The run must index at least one plug-in and report a null error.
  EXPECT_TRUE(std::regex_match(events.back().payload,
                               std::regex(R"(\{"indexedCount":[1-9][0-9]*,"failedCount":[0-9]+,)"
                                          R"("durationMs":[0-9]+,"error":null\})")))
      << events.back().payload;

  // The file reads back with an independent JSON tool and with our loader.
  const std::string command =
      "python3 -m json.tool '" + s.f.cache_path().string() + "' > /dev/null";
  // std::system returns 0 only when json.tool parsed the file.
  EXPECT_EQ(std::system(command.c_str()), 0);
  const PluginCacheFile cache = PluginCacheFile::load(s.f.cache_path());
  std::size_t zam_entries = 0;
  for (const auto& entry : cache.entries) {
    if (fs::path(entry.path).filename().string().starts_with("Za")) {
      ++zam_entries;
      // gtest evaluates the streamed message only on failure, so *entry.error is dereferenced only
      // when an error is present.
      EXPECT_FALSE(entry.error) << entry.path << ": " << *entry.error;
      EXPECT_FALSE(entry.plugins.empty()) << entry.path;
    }
  }
  EXPECT_EQ(zam_entries, 17U);
  // The list was replaced by the committed plug-ins.
  const auto listed = list_available_plugins(*s.state);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, cached_plugins(cache));
  // Every discovery and probe process group has exited.
  EXPECT_TRUE(s.f.children->all_gone());
}

TEST(ScanEndToEnd, CancelLeavesTheCacheFileAndTheListAlone) {
  ServiceScan s;
  s.f.add_bundles({"KvlGainEffect", "KvlHangInitialize"});
  const std::string old_file = R"({"version": 4, "scannedAtIso": "then", "entries": []})";
  // The old file's exact text is kept so it can be compared byte for byte after the cancel.
  std::ofstream(s.f.cache_path()) << old_file;
  {
    // Two default entries mark the list, so a replacement would be visible.
    auto list = s.state->plugins.lock();
    ASSERT_TRUE(list);
    (*list)->resize(2);
  }
  ScanRunRequest request = s.f.request(1);
  request.probe_options.time_limit = 60s;
  ASSERT_TRUE(s.start(request));
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // The hanging bundle at the front of the pending file means its probe is in flight when cancel
  // is called.
  for (;;) {
    const auto pending = read_pending_list(s.f.pending_path());
    if (!pending.empty() && pending.front().filename() == "KvlHangInitialize.vst3") break;
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the hanging probe never started";
    std::this_thread::sleep_for(1ms);
  }
  const auto began = std::chrono::steady_clock::now();
  // cancel() returns at once instead of waiting for the hanging child.
  s.service->cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);
  EXPECT_TRUE(s.service->status().cancel_requested);
  // The run still ends with a completed event, whose error is "cancelled".
  ASSERT_TRUE(s.f.sink->wait_completed(20s));
  EXPECT_TRUE(s.f.sink->events().back().payload.ends_with(R"("error":"cancelled"})"));
  // A cancelled run commits nothing: the file is unchanged, the list keeps its two entries, and
  // the pending file is removed.
  EXPECT_EQ(korvanel::testing::ScratchDir::read(s.f.cache_path()), old_file);
  EXPECT_EQ(list_available_plugins(*s.state)->size(), 2U);
  EXPECT_FALSE(fs::exists(s.f.pending_path()));
  EXPECT_TRUE(s.f.children->all_gone());

  // Started again after the cancel, the next run completes.
  while (s.service->status().running)
    std::this_thread::sleep_for(1ms);
  // A new run is only started once the status no longer reports running, and it gets the next id,
  // 2.
  EXPECT_EQ(s.start(s.f.request(1)), 2U);
  // Shutdown is expected to return nullopt before the two-second deadline.
  EXPECT_EQ(s.service->shutdown(std::chrono::steady_clock::now() + 2s), std::nullopt);
}

TEST(ScanEndToEnd, CommitSavesBeforeReplacingTheList) {
  korvanel::testing::ScratchDir dir("commit");
  auto state = std::make_shared<PluginCacheState>();
  PluginCacheFile file;
  // One bundle entry with the numbers 1 and 2, one default plug-in and no error.
  file.entries.push_back({"/a.vst3", 1, 2, {daw::plugin::PluginInfo{}}, std::nullopt});
  const std::vector<daw::plugin::PluginInfo> plugins(1);

  // A cache path in a folder that is a file: the save fails, the list stays.
  dir.write("blocker", "");
  // Because blocker is a regular file, the cache's folder cannot exist and the save fails.
  PluginScanCommit failing(dir / "blocker" / "plugin_cache.json", state);
  // The failed save leaves the list empty, so the file is saved before the list is replaced.
  EXPECT_FALSE(failing.commit(file, plugins));
  EXPECT_TRUE(list_available_plugins(*state)->empty());

  PluginScanCommit commit(dir / "plugin_cache.json", state);
  ASSERT_TRUE(commit.commit(file, plugins));
  EXPECT_EQ(*list_available_plugins(*state), plugins);
  // The file written by the commit loads back equal to what was committed.
  EXPECT_EQ(PluginCacheFile::load(dir / "plugin_cache.json"), file);

  // A holder that unwound poisons the list: the file is still written.
  try {
    // Unwinding while the lock is held poisons the list.
    auto held = state->plugins.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(list_available_plugins(*state).error(), "cache poisoned");
  // Removing the file first shows that the next commit writes it anew.
  fs::remove(dir / "plugin_cache.json");
  // The commit reports the poisoned list, yet the file exists again, because the save came before
  // the list.
  EXPECT_EQ(commit.commit(file, plugins).error(), "cache poisoned");
  EXPECT_TRUE(fs::exists(dir / "plugin_cache.json"));
}

}  // namespace
}  // namespace korvanel::infra::plugin

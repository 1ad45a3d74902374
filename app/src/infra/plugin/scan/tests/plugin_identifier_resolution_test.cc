// The plug-in id text split, the repair of a moved bundle by class id, and the capability
// write-back into the cached list and the cache file (read back by jq).

#include "korvanel/infra/plugin/plugin_identifier_resolution.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/log.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::infra::plugin {
namespace {

using daw::plugin::PluginCapabilities;
using daw::plugin::PluginIdentifier;
using daw::plugin::PluginInfo;
using daw::plugin::Vst3PluginIdentifier;

// Builds a list entry that carries only a VST3 identifier and a name, so its capabilities stay
// default-constructed; the write-back tests compare against PluginCapabilities{} for that reason.
PluginInfo cached(const std::string& path, const std::string& class_id) {
  PluginInfo info;
  info.identifier = Vst3PluginIdentifier{path, class_id};
  info.name = "Cached";
  return info;
}

TEST(PluginIdentifierResolution, ThePluginIdSplitsAtTheLastBar) {
  struct Case {
    std::string text, path, class_id;
  };
  // Each text is split at its last bar. In "/a|b/Lead.vst3|ABC" the inner bar stays in the path.
  // Text with no bar becomes the whole path with an empty class id. "|ABC" gives an empty path.
  for (const Case& c : std::vector<Case>{{"/a/Lead.vst3|ABC", "/a/Lead.vst3", "ABC"},
                                         {"/a|b/Lead.vst3|ABC", "/a|b/Lead.vst3", "ABC"},
                                         {"/a/Lead.vst3|", "/a/Lead.vst3", ""},
                                         {"/a/Lead.vst3", "/a/Lead.vst3", ""},
                                         {"|ABC", "", "ABC"},
                                         {"", "", ""}}) {
    // Streaming c.text names the failing row, because the loop runs every case under a single
    // test.
    EXPECT_EQ(plugin_identifier_from_plugin_id(c.text),
              (PluginIdentifier{Vst3PluginIdentifier{c.path, c.class_id}}))
        << c.text;
  }
}

TEST(PluginIdentifierResolution, ClassIdsCompareFoldingAsciiLettersOnly) {
  // Hex letters that differ only in case compare equal.
  EXPECT_TRUE(class_ids_equal_ignoring_ascii_case("4b56abcd", "4B56ABCD"));
  // A prefix is not a match, because the lengths must agree.
  EXPECT_FALSE(class_ids_equal_ignoring_ascii_case("4b56abcd", "4B56ABC"));
  // These two-byte sequences differ only in a non-ASCII byte, and only ASCII letters fold, so they
  // stay unequal.
  EXPECT_FALSE(class_ids_equal_ignoring_ascii_case("\xc3\xa9", "\xc3\x89"));  // é, É
}

TEST(PluginIdentifierResolution, AMovedBundleIsFoundByItsClassIdInTheCachedList) {
  korvanel::testing::ScratchDir dir("resolve");
  // Neither gone nor also_gone is ever created on disk; only the moved folder exists.
  const std::string gone = (dir.path() / "old" / "Lead.vst3").string();
  const std::string also_gone = (dir.path() / "gone" / "Lead.vst3").string();
  const std::string moved = (dir.path() / "new" / "Lead.vst3").string();
  std::filesystem::create_directories(moved);
  // The first entry has the wanted class id but a missing path, and the second points at a path
  // that does not exist. Only the third has both the class id and a bundle on disk, so the search
  // must pass over the first two to return it.
  PluginCacheState state;
  **state.plugins.lock() = {cached(also_gone, "ABCD00"), cached(moved + "x", "ABCD01"),
                            cached(moved, "ABCD00")};
  {
    daw::LogCapture log;
    // The query spells the class id in lowercase. The result carries the list's uppercase "ABCD00"
    // and the moved path, so the match folds case and the answer is taken from the cached entry.
    EXPECT_EQ(resolve_missing_bundle_by_class_id(state, Vst3PluginIdentifier{gone, "abcd00"}),
              (PluginIdentifier{Vst3PluginIdentifier{moved, "ABCD00"}}));
    // A successful repair logs exactly one line, naming the old and the new path.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[plugin-load] resolved missing bundle path via classId: " + gone +
                               " -> " + moved}));
  }
  // Unchanged: an existing bundle, an empty class id, an unknown class, a poisoned list.
  daw::LogCapture quiet;
  // The bundle exists, so it is returned as is, even though "ffff" appears nowhere in the list.
  const PluginIdentifier present = Vst3PluginIdentifier{moved, "ffff"};
  EXPECT_EQ(resolve_missing_bundle_by_class_id(state, present), present);
  // The trailing bar splits into an empty class id, which is never looked up.
  const PluginIdentifier no_class = plugin_identifier_from_plugin_id(gone + "|");
  EXPECT_EQ(resolve_missing_bundle_by_class_id(state, no_class), no_class);
  // No entry in the list has ABCD02.
  const PluginIdentifier unknown = Vst3PluginIdentifier{gone, "ABCD02"};
  EXPECT_EQ(resolve_missing_bundle_by_class_id(state, unknown), unknown);
  // Unwinding while the lock is held poisons the list. From then on, even a query that would match
  // ABCD00 comes back unchanged.
  try {
    auto held = state.plugins.lock();
    throw 1;
  } catch (int) {
  }
  const PluginIdentifier wanted = Vst3PluginIdentifier{gone, "ABCD00"};
  EXPECT_EQ(resolve_missing_bundle_by_class_id(state, wanted), wanted);
  // None of the four unchanged cases writes a log line.
  EXPECT_TRUE(quiet.lines().empty());
}

// Each test starts with a cache file of one bundle holding plug-ins AA and BB, and an in-memory
// list of the same two plug-ins. Every capability starts at its default.
class CapabilityWriteBack : public ::testing::Test {
 protected:
  CapabilityWriteBack() {
    PluginCacheFile file;
    daw::plugin::PluginCacheBundleEntry entry;
    entry.path = bundle;
    entry.plugins = {cached(bundle, "AA"), cached(bundle, "BB")};
    file.entries = {entry};
    // If the save fails, the constructor only records a failure, so a bad fixture shows up as an
    // extra failed expectation.
    EXPECT_TRUE(file.save(cache_path));
    **state.plugins.lock() = {cached(bundle, "AA"), cached(bundle, "BB")};
  }
  // The file's modification time is how the tests tell whether a write-back rewrote the file.
  std::filesystem::file_time_type written() const {
    return std::filesystem::last_write_time(cache_path);
  }
  // jq -c prints one compact JSON value followed by a newline, which is why the expected strings
  // end in "\n". For a key that is absent, jq prints null.
  std::string jq(const std::string& filter) const {
    return korvanel::testing::run_tool({"jq", "-c", filter, cache_path.string()}).output;
  }

  // The dir member must be declared before bundle and cache_path, because members are initialized
  // in declaration order and both initializers call dir.path().
  korvanel::testing::ScratchDir dir{"write-back"};
  std::string bundle = (dir.path() / "Lead.vst3").string();
  std::filesystem::path cache_path = dir.path() / "plugin_cache.json";
  PluginCacheState state;
};

// Only plug-in BB at index 1 receives caps; AA at index 0 keeps its default.
TEST_F(CapabilityWriteBack, ProbedCapabilitiesReachTheListAndTheFile) {
  const PluginCapabilities caps{false, true, 1, 0, 0, 2};
  write_back_plugin_capabilities(state, cache_path, Vst3PluginIdentifier{bundle, "BB"}, caps);
  EXPECT_EQ((**state.plugins.lock())[1].capabilities, caps);
  EXPECT_EQ((**state.plugins.lock())[0].capabilities, PluginCapabilities{});
  // The file holds only three keys, one for each of the three non-false, nonzero members of caps.
  EXPECT_EQ(jq(".entries[0].plugins[1].capabilities"),
            R"({"probed":true,"eventInputBuses":1,"audioOutputBuses":2})"
            "\n");
  // AA has no capabilities key in the file, so jq prints null.
  EXPECT_EQ(jq(".entries[0].plugins[0].capabilities"), "null\n");
}

// Three checks share one fixture. An unaccepted set changes nothing, equal caps are not rewritten,
// and a case-mismatched class id matches nothing.
TEST_F(CapabilityWriteBack, UnprobedOrUnchangedCapabilitiesLeaveTheFileUnwritten) {
  const auto before = written();
  // The pause lets a real rewrite produce a modification time different from before.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This set is dropped: neither the list entry nor the file's time changes.
  write_back_plugin_capabilities(state, cache_path, Vst3PluginIdentifier{bundle, "AA"},
                                 PluginCapabilities{true, false, 1, 1, 1, 1});
  EXPECT_EQ((**state.plugins.lock())[0].capabilities, PluginCapabilities{});
  EXPECT_EQ(written(), before);

  const PluginCapabilities caps{false, true, 1, 0, 0, 2};
  write_back_plugin_capabilities(state, cache_path, Vst3PluginIdentifier{bundle, "AA"}, caps);
  const auto changed = written();
  // The accepted caps rewrite the file, which moves its modification time.
  EXPECT_NE(changed, before);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Writing the same caps again leaves the time at changed, so an unchanged value causes no save.
  write_back_plugin_capabilities(state, cache_path, Vst3PluginIdentifier{bundle, "AA"}, caps);
  EXPECT_EQ(written(), changed);
  // Letter case counts in the write-back: nothing matches.
  write_back_plugin_capabilities(state, cache_path, Vst3PluginIdentifier{bundle, "bb"}, caps);
  EXPECT_EQ(written(), changed);
  // The BB entry in the list was not touched either.
  EXPECT_EQ((**state.plugins.lock())[1].capabilities, PluginCapabilities{});
}

TEST_F(CapabilityWriteBack, AFailedSaveWritesItsLineAndAnUnresolvedPathSkipsTheFile) {
  const PluginCapabilities caps{false, true, 1, 0, 0, 2};
  {
    // Files may not grow past a few bytes for a moment: the save fails, also for root.
    struct rlimit saved {};
    // The current limit is kept so it can be restored after the write.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the oversized write fails instead.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered, so setrlimit can raise it back to saved.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    daw::LogCapture log;
    // The limit and the signal handler are restored before any ASSERT can return early from the
    // test.
    write_back_plugin_capabilities(state, cache_path, Vst3PluginIdentifier{bundle, "AA"}, caps);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 only matches at the start, so this checks the line's prefix.
    EXPECT_EQ(log.lines()[0].rfind("[plugin_cache] capability write-back failed: ", 0), 0u)
        << log.lines()[0];
  }
  // The failed save left the file as the fixture wrote it.
  EXPECT_EQ(jq(".entries[0].plugins[0].capabilities"), "null\n");
  daw::LogCapture quiet;
  // With an error in place of a cache path, the list is still updated, but the file is not touched
  // and nothing is logged.
  write_back_plugin_capabilities(state, daw::fail(std::string("unknown path")),
                                 Vst3PluginIdentifier{bundle, "BB"}, caps);
  EXPECT_EQ((**state.plugins.lock())[1].capabilities, caps);
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_EQ(jq(".entries[0].plugins[1].capabilities"), "null\n");
}

}  // namespace
}  // namespace korvanel::infra::plugin

// Relocation against our test bundles probed in real children: not found, class ids compared
// ignoring case, mismatches, the list and cache file updates, a hanging bundle.

#include "korvanel/interface/plugin_commands/plugin_relocate.h"

#include <gtest/gtest.h>

#include <chrono>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "scratch_dir.h"

namespace korvanel::interface::plugin_commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using daw::plugin::PluginInfo;
using daw::plugin::Vst3PluginIdentifier;
using infra::plugin::PluginCacheFile;
using infra::plugin::PluginCacheState;

// KORVANEL_TEST_VST3_DIR names the folder that holds the test bundles; the result is
// "<dir>/<name>.vst3".
fs::path test_bundle(const std::string& name) {
  return fs::path(KORVANEL_TEST_VST3_DIR) / (name + ".vst3");
}

// Uppercases byte by byte, with the unsigned char cast keeping std::toupper defined for bytes
// above 127. The case-insensitive matching is tested with these uppercase ids.
std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A minimal record with only the identifier and name set, used to seed the list and the cache
// file.
PluginInfo record(const std::string& path, const std::string& class_id, const std::string& name) {
  PluginInfo info;
  info.identifier = Vst3PluginIdentifier{path, class_id};
  info.name = name;
  return info;
}

const std::string& class_id(const PluginInfo& info) {
  return std::get<Vst3PluginIdentifier>(info.identifier).class_id;
}

// The failure as the page receives it: the rejection value's bytes.
std::string failure_json(const PluginRelocateOutcome& outcome) {
  // A success has no error to render, so it yields a marker text that no expected failure equals;
  // this lets an assertion message show the outcome either way.
  if (outcome) return "(relocated)";
  std::string out;
  daw::json::Writer writer(out, daw::json::Layout::compact);
  // The failure's converted value is written in compact layout, so a test compares the whole
  // object byte for byte.
  daw::json::write_value(writer, relocate_failure_value(outcome.error()).root());
  return out;
}

// Each test's setup: a scratch folder, an empty cache state, and a cache path inside that folder
// that does not exist yet. It also holds the probe of KvlManyClasses, which supplies the expected
// values.
struct Relocation {
  korvanel::testing::ScratchDir dir{"relocate"};
  PluginCacheState state;
  fs::path cache_path = dir / "plugin_cache.json";
  std::vector<PluginInfo> probed;

  Relocation() {
    auto scanned = daw::vst3::scan_vst3_bundle(test_bundle("KvlManyClasses"));
    // A failed scan is reported but not fatal, and it leaves probed empty.
    EXPECT_TRUE(scanned);
    if (scanned) probed = *scanned;
  }
};

TEST(PluginRelocate, MissingPathIsNotFoundWithoutAChild) {
  Relocation r;
  int children = 0;
  infra::plugin::ProbeLaunchOptions options;
  // Counts the child processes the probe starts.
  options.on_started = [&](int) { ++children; };
  const auto outcome = relocate_plugin(r.state, r.cache_path,
                                       {"t", "s", (r.dir / "gone.vst3").string(), "X"}, options);
  EXPECT_EQ(failure_json(outcome),
            R"({"path":")" + (r.dir / "gone.vst3").string() + R"(","type":"notFound"})");
  // A missing path is rejected before any child is launched.
  EXPECT_EQ(children, 0);
}

TEST(PluginRelocate, ClassIdMatchesIgnoringCaseAndTheListAndFileAreUpdated) {
  Relocation r;
  // At least three classes are needed, since the third one is the class being relocated.
  ASSERT_GE(r.probed.size(), 3U);
  const std::string wanted = class_id(r.probed[2]);
  const std::string bundle = test_bundle("KvlManyClasses").string();
  // The list holds the class twice under old paths (any case) and another class.
  {
    // The lock handle is dereferenced twice to reach the list it guards.
    auto list = r.state.plugins.lock();
    **list = {record("/old/A.vst3", upper(wanted), "old"), record("/x.vst3", "other", "x"),
              record("/old/B.vst3", wanted, "older")};
  }
  // The old bundle's entry also lists another class, which stays.
  PluginCacheFile cache;
  cache.entries.push_back(
      {"/old/A.vst3",
       1,
       2,
       {record("/old/A.vst3", upper(wanted), "old"), record("/old/A.vst3", "keep-me", "kept")},
       std::nullopt});
  cache.entries.push_back(
      {"/old/B.vst3", 1, 2, {record("/old/B.vst3", wanted, "older")}, std::nullopt});
  // A failed entry with no plug-ins and an error text; the relocation keeps it.
  cache.entries.push_back({"/broken.vst3", 1, 2, {}, std::string("it broke")});
  ASSERT_TRUE(cache.save(r.cache_path));

  // The expected id is passed in upper case, while the list holds the class in both cases.
  const auto outcome = relocate_plugin(r.state, r.cache_path, {"t", "s", bundle, upper(wanted)});
  ASSERT_TRUE(outcome) << failure_json(outcome);
  EXPECT_EQ(outcome->plugin_info, r.probed[2]);
  EXPECT_EQ(class_id(outcome->plugin_info), wanted);
  EXPECT_EQ(outcome->new_identifier, r.probed[2].identifier);

  const auto listed = infra::plugin::list_available_plugins(r.state);
  ASSERT_TRUE(listed);
  // Both old records of the class are removed, whatever their case, and the probed record is
  // appended after the unrelated "x".
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].name, "x");
  EXPECT_EQ((*listed)[1], r.probed[2]);

  const PluginCacheFile updated = PluginCacheFile::load(r.cache_path);
  // In the cache file, A keeps only keep-me and B, which held only the class, is dropped. The
  // broken entry stays, and the new bundle's entry is appended with every probed class, not just
  // the one asked for.
  ASSERT_EQ(updated.entries.size(), 3U);
  EXPECT_EQ(updated.entries[0].path, "/old/A.vst3");
  ASSERT_EQ(updated.entries[0].plugins.size(), 1U);
  EXPECT_EQ(class_id(updated.entries[0].plugins[0]), "keep-me");
  EXPECT_EQ(updated.entries[1].path, "/broken.vst3");
  EXPECT_EQ(updated.entries[2].path, bundle);
  EXPECT_EQ(updated.entries[2].plugins, r.probed);
  // The new entry's fingerprint must match the bundle on disk as it is now.
  const auto fingerprint = infra::plugin::bundle_fingerprint(bundle);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(updated.entries[2].mtime_ms, fingerprint->mtime_ms);
  EXPECT_EQ(updated.entries[2].size_bytes, fingerprint->size_bytes);
}

TEST(PluginRelocate, MismatchListsTheFoundIdsAsReported) {
  Relocation r;
  const std::string bundle = test_bundle("KvlManyClasses").string();
  const auto outcome = relocate_plugin(r.state, r.cache_path, {"t", "s", bundle, "NoSuchClass"});
  ASSERT_FALSE(outcome);
  const auto* mismatch = std::get_if<RelocateClassIdMismatch>(&outcome.error());
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->expected, "NoSuchClass");
  EXPECT_EQ(mismatch->path, bundle);
  // The found ids come in probe order and in the case the probe reported them.
  ASSERT_EQ(mismatch->found_class_ids.size(), r.probed.size());
  for (std::size_t i = 0; i < r.probed.size(); ++i) {
    EXPECT_EQ(mismatch->found_class_ids[i], class_id(r.probed[i]));
  }
  std::string found;
  for (const auto& info : r.probed) found += (found.empty() ? "\"" : ",\"") + class_id(info) + "\"";
  EXPECT_EQ(failure_json(outcome), R"({"expected":"NoSuchClass","foundClassIds":[)" + found +
                                       R"(],"path":")" + bundle + R"(","type":"classIdMismatch"})");
  // A failed relocation writes no cache file at all.
  EXPECT_FALSE(fs::exists(r.cache_path));
}

TEST(PluginRelocate, HangingAndBrokenBundlesAreScanFailures) {
  Relocation r;
  infra::plugin::ProbeLaunchOptions options;
  // This bundle hangs in initialize, so only the 2 s limit ends the probe.
  options.time_limit = 2s;
  const auto began = std::chrono::steady_clock::now();
  const std::string hang = test_bundle("KvlHangInitialize").string();
  auto outcome = relocate_plugin(r.state, r.cache_path, {"t", "s", hang, "x"}, options);
  // The 10 s bound shows that the child was stopped at the limit instead of being waited on.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // The timeout reason states the limit in seconds, as set above.
  EXPECT_EQ(
      failure_json(outcome),
      R"({"path":")" + hang +
          R"(","reason":"audio io error: [plugin-scan-probe:timeout] probe did not finish within 2 s",)"
          R"("type":"scanFailed"})");
  const std::string garbage = test_bundle("KvlGarbage").string();
  outcome = relocate_plugin(r.state, r.cache_path, {"t", "s", garbage, "x"});
  ASSERT_FALSE(outcome);
  ASSERT_TRUE(std::holds_alternative<RelocateScanFailed>(outcome.error()));
  // The garbage bundle's detail text is not fixed, so only the scan-error prefix is checked.
  EXPECT_TRUE(std::get<RelocateScanFailed>(outcome.error())
                  .reason.starts_with("audio io error: [plugin-scan-probe:scan-error] "));
}

TEST(PluginRelocate, UnwritableCacheStillRelocatesAndLogsOnce) {
  Relocation r;
  daw::LogCapture log;
  // A plain file named blocker is created, and the cache path is placed beneath it, so the cache's
  // folder cannot be created and the save fails.
  r.dir.write("blocker", "");
  const std::string bundle = test_bundle("KvlManyClasses").string();
  const auto outcome = relocate_plugin(r.state, r.dir / "blocker" / "plugin_cache.json",
                                       {"t", "s", bundle, class_id(r.probed[0])});
  ASSERT_TRUE(outcome) << failure_json(outcome);
  const auto lines = log.lines();
  // The save failure is logged exactly once.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(
      lines[0].starts_with("[plugin_relocate] cache update failed (relocate itself succeeded): "))
      << lines[0];
}

// A one-row table that declares only the relocate command, under "plugin".
const auto kRows =
    korvanel::testing::test_table<1>({dispatch::declared<kPluginRelocate>("plugin")});

TEST(PluginRelocate, CommandAnswersAndRejectsWithObjects) {
  korvanel::testing::CommandHarness harness(kRows);
  harness.manage(std::make_shared<PluginCacheState>());
  const std::string bundle = test_bundle("KvlManyClasses").string();
  const auto scanned = daw::vst3::scan_vst3_bundle(bundle);
  ASSERT_TRUE(scanned);
  // The input is given as an array in field order (track, slot, path, class id), the second form
  // the decoder accepts; the class id is sent in upper case.
  const auto answer =
      harness.call("plugin_relocate", R"({"input":["t","s",")" + bundle + R"(",")" +
                                          upper(class_id((*scanned)[1])) + R"("]})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(),
            daw::json::to_compact(PluginRelocated{(*scanned)[1].identifier, (*scanned)[1]}));
  // Either the cache file was written, or the harness application could not resolve a data folder
  // at all.
  EXPECT_TRUE(fs::exists(harness.app().root() / "data" / "plugin_cache.json") ||
              !harness.app().app_data_dir());

  const auto missing = harness.call(
      "plugin_relocate",
      R"({"input":{"trackId":"t","slotLabel":"s","newPath":"/nowhere/x.vst3","expectedClassId":"a"}})");
  ASSERT_TRUE(missing.rejected());
  EXPECT_EQ(missing.json(), R"({"path":"/nowhere/x.vst3","type":"notFound"})");
  // A number as input cannot be decoded, and the call is rejected.
  EXPECT_TRUE(harness.call("plugin_relocate", R"({"input":5})").rejected());
}

}  // namespace
}  // namespace korvanel::interface::plugin_commands

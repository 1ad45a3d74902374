// Scan runs against real bundles and real children: good, crashing, hanging and garbage
// bundles, the pending file, skip, force, rescan-all and carry-over, serial and parallel.

#include "korvanel/infra/plugin/scan_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daw/plugin_vst3/bundle_scan.h"
#include "scan_fixture.h"

namespace korvanel::infra::plugin {
namespace {

using namespace std::chrono_literals;
using testing::reasons;
using testing::ScanFixture;
namespace fs = std::filesystem;

// Reduces each entry to its file name, a " !" mark when it has an error, and its plug-in count,
// for example "KvlCrashEntry.vst3 ! 0".
std::vector<std::string> entry_names(const PluginCacheFile& cache) {
  std::vector<std::string> out;
  for (const auto& entry : cache.entries) {
    out.push_back(fs::path(entry.path).filename().string() + (entry.error ? " !" : "") + " " +
                  std::to_string(entry.plugins.size()));
  }
  return out;
}

std::vector<std::string> progress_payloads(const RecordingScanEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& event : sink.events()) {
    if (event.name == kScanProgressEvent) out.push_back(event.payload);
  }
  return out;
}

// Each test runs with 1 and with 3 parallel probes, and must give the same results in both.
class ScanRun : public ::testing::TestWithParam<unsigned> {
 protected:
  ScanFixture f;
};

TEST_P(ScanRun, BrokenBundlesAreFailedItemsAndTheGoodOnesAreIndexed) {
  f.add_bundles({"KvlCrashEntry", "KvlGainEffect", "KvlGarbage", "KvlHangInitialize", "KvlSynth"});
  ScanRunRequest request = f.request(GetParam());
  // The short limit makes the hanging bundle time out quickly; the reason names the limit as "3
  // s".
  request.probe_options.time_limit = 3s;
  const ScanRunOutput output = f.run_and_commit(request);
  // Failed items are listed in bundle path order, whatever the number of parallel probes.
  ASSERT_EQ(output.failed.size(), 3U) << ::testing::PrintToString(reasons(output));
  EXPECT_EQ(output.failed[0].path, f.bundle("KvlCrashEntry"));
  EXPECT_TRUE(
      output.failed[0].reason.starts_with("[plugin-scan-probe:process-exit] probe exited with "))
      << output.failed[0].reason;
  EXPECT_EQ(output.failed[1].path, f.bundle("KvlGarbage"));
  EXPECT_TRUE(output.failed[1].reason.starts_with("[plugin-scan-probe:scan-error] "))
      << output.failed[1].reason;
  EXPECT_EQ(output.failed[2].path, f.bundle("KvlHangInitialize"));
  EXPECT_EQ(output.failed[2].reason, "[plugin-scan-probe:timeout] probe did not finish within 3 s");

  EXPECT_EQ(entry_names(output.payload),
            (std::vector<std::string>{"KvlCrashEntry.vst3 ! 0", "KvlGainEffect.vst3 1",
                                      "KvlGarbage.vst3 ! 0", "KvlHangInitialize.vst3 ! 0",
                                      "KvlSynth.vst3 1"}));
  // Entries 0, 2 and 3 failed. Since entry 1 succeeded, entry i maps to failed[i - 1] past the
  // first; for example entry 2, Garbage, maps to failed[1].
  for (std::size_t i : {0U, 2U, 3U}) {
    EXPECT_EQ(output.payload.entries[i].error, output.failed[i == 0 ? 0 : i - 1].reason);
  }
  // The plug-ins are the in-process scan's records of the good bundles, in bundle order.
  std::vector<daw::plugin::PluginInfo> expected;
  // The expected plug-ins come from scanning the two good bundles in this process.
  for (const char* name : {"KvlGainEffect", "KvlSynth"}) {
    auto scanned = daw::vst3::scan_vst3_bundle(f.bundle(name));
    ASSERT_TRUE(scanned);
    expected.insert(expected.end(), scanned->begin(), scanned->end());
  }
  EXPECT_EQ(output.plugins, expected);
  // Crash retried once, the others once: six children, all gone.
  EXPECT_EQ(f.children->probes(), 2U + 1 + 1 + 1 + 1);
  EXPECT_TRUE(f.children->all_gone());
  EXPECT_FALSE(fs::exists(f.pending_path()));

  // This process is unharmed: the next run works, carrying every entry over without a child.
  f.children->clear();
  // A second run over unchanged bundles carries every entry over without a probe, including the
  // three failures, and reproduces the plug-ins, failures and entries.
  const ScanRunOutput again = f.run_and_commit(request);
  EXPECT_EQ(f.children->probes(), 0U);
  EXPECT_EQ(again.plugins, expected);
  EXPECT_EQ(again.failed, output.failed);
  EXPECT_EQ(again.payload.entries, output.payload.entries);
}

TEST_P(ScanRun, ProgressComesBeforeEachBundleAndOnceAtTheEnd) {
  f.add_bundles({"KvlGainEffect", "KvlSynth", "KvlManyClasses"});
  ASSERT_TRUE(f.run(f.request(GetParam())));
  const std::string root = f.root().string();
  // Bundles are visited in path order (Gain, ManyClasses, Synth), not in the order they were
  // added. Each event's completed counts the bundles done before it.
  EXPECT_EQ(progress_payloads(*f.sink),
            (std::vector<std::string>{
                R"({"completed":0,"total":3,"currentPath":")" + root + R"(/KvlGainEffect.vst3"})",
                R"({"completed":1,"total":3,"currentPath":")" + root + R"(/KvlManyClasses.vst3"})",
                R"({"completed":2,"total":3,"currentPath":")" + root + R"(/KvlSynth.vst3"})",
                R"({"completed":3,"total":3,"currentPath":""})"}));
}

TEST_P(ScanRun, NoBundleGivesAnEmptyCache) {
  const auto output = f.run(f.request(GetParam()));
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->plugins.empty());
  EXPECT_TRUE(output->failed.empty());
  EXPECT_TRUE(output->payload.entries.empty());
  EXPECT_EQ(output->payload.version, 4U);
  // With no bundles there is only the closing progress event, with a total of 0.
  EXPECT_EQ(progress_payloads(*f.sink),
            (std::vector<std::string>{R"({"completed":0,"total":0,"currentPath":""})"}));
}

// Two bundles exceed a limit of one, so the run fails during discovery, before any progress event.
TEST_P(ScanRun, DiscoveryLimitEndsTheRunWithoutProgress) {
  f.add_bundles({"KvlGainEffect", "KvlSynth"});
  ScanRunRequest request = f.request(GetParam());
  request.max_bundles = 1;
  const auto output = f.run(request);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().to_string(), "discovery_bundle_limit:1");
  EXPECT_TRUE(progress_payloads(*f.sink).empty());
}

TEST_P(ScanRun, PendingBundleIsAutoSkippedCarriedOverAndProbedWhenForced) {
  f.add_bundles({"KvlGainEffect", "KvlSynth"});
  const fs::path gain = f.bundle("KvlGainEffect");
  // The CR, the blank lines and the surrounding spaces are trimmed, so the one pending line still
  // names the Gain bundle.
  std::ofstream(f.pending_path(), std::ios::binary) << "\r\n  \n " << gain.string() << "  \r\n\n";
  const ScanRunOutput first = f.run_and_commit(f.request(GetParam()));
  EXPECT_EQ(reasons(first),
            (std::vector<std::string>{"KvlGainEffect.vst3: " + std::string(kAutoSkippedReason)}));
  EXPECT_EQ(std::string(kAutoSkippedReason).size(), 71U);
  // The skipped bundle still gets an entry, with the auto-skip reason and no plug-ins; only Synth
  // is probed.
  ASSERT_EQ(first.payload.entries.size(), 2U);
  EXPECT_EQ(first.payload.entries[0].error, std::string(kAutoSkippedReason));
  EXPECT_TRUE(first.payload.entries[0].plugins.empty());
  EXPECT_EQ(f.children->probes(), 1U);
  // A finished run removes the pending file.
  EXPECT_FALSE(fs::exists(f.pending_path()));

  // Carried over with the same reason, no child.
  f.children->clear();
  // The auto-skip entry is carried over on the next run, with the same reason and no child.
  const ScanRunOutput second = f.run_and_commit(f.request(GetParam()));
  EXPECT_EQ(reasons(second), reasons(first));
  EXPECT_EQ(f.children->probes(), 0U);

  // Forced: probed again.
  ScanRunRequest forced = f.request(GetParam());
  // The trailing slash still matches the bundle, so it is probed again and both bundles' plug-ins
  // are listed.
  forced.force_rescan_paths = {gain.string() + "/"};
  f.children->clear();
  const ScanRunOutput third = f.run_and_commit(forced);
  EXPECT_TRUE(third.failed.empty());
  EXPECT_EQ(third.plugins.size(), 2U);
  EXPECT_EQ(f.children->probes(), 1U);
}

// The ordering of the tests for one bundle: skip before pending before force and rescan-all,
// which only bypass the carry-over.
TEST_P(ScanRun, SkipPendingForceAndRescanAllOrdering) {
  f.add_bundles({"KvlGainEffect"});
  const fs::path gain = f.bundle("KvlGainEffect");
  f.run_and_commit(f.request(GetParam()));
  const PluginCacheFile cached = PluginCacheFile::load(f.cache_path());
  ASSERT_EQ(cached.entries.size(), 1U);

  struct Case {
    const char* name;
    bool skip, pending, force, rescan_all;
    const char* reason;  // "" for none
    bool probed, entry_kept_unchanged, listed;
  };
  // The columns after the name are skip, pending, force, rescan-all, the expected reason, whether
  // a child probed, whether the entry is kept unchanged, and whether a plug-in is listed.
  const Case cases[] = {
      {"skip", true, false, false, false, "skipped by user", false, true, false},
      {"skip beats pending", true, true, true, true, "skipped by user", false, true, false},
      {"pending beats force", false, true, true, false, kAutoSkippedReason.data(), false, false,
       false},
      {"pending beats rescan-all", false, true, false, true, kAutoSkippedReason.data(), false,
       false, false},
      {"force probes", false, false, true, false, "", true, false, true},
      {"rescan-all probes", false, false, false, true, "", true, false, true},
      {"current entry carried over", false, false, false, false, "", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same one-entry cache file.
    ASSERT_TRUE(cached.save(f.cache_path()));
    if (c.pending) std::ofstream(f.pending_path()) << gain.string();
    ScanRunRequest request = f.request(GetParam());
    if (c.skip) request.skip_paths = {gain};
    if (c.force) request.force_rescan_paths = {gain};
    request.rescan_all = c.rescan_all;
    f.children->clear();
    const auto output = f.run(request);
    ASSERT_TRUE(output);
    EXPECT_EQ(f.children->probes(), c.probed ? 1U : 0U);
    // An empty reason means the case expects no failed item.
    if (*c.reason == '\0') {
      EXPECT_TRUE(output->failed.empty());
    } else {
      ASSERT_EQ(output->failed.size(), 1U);
      EXPECT_EQ(output->failed[0].reason, c.reason);
    }
    ASSERT_EQ(output->payload.entries.size(), 1U);
    if (c.entry_kept_unchanged) {
      EXPECT_EQ(output->payload.entries[0], cached.entries[0]);
    }
    EXPECT_EQ(output->plugins.size(), c.listed ? 1U : 0U);
    // The pending file is gone after every run, including runs that skipped the bundle because of
    // it.
    EXPECT_FALSE(fs::exists(f.pending_path()));
  }
}

TEST_P(ScanRun, SkippedBundlesKeepOrLackTheirEntries) {
  f.add_bundles({"KvlGainEffect", "KvlSynth"});
  const fs::path gain = f.bundle("KvlGainEffect");
  const fs::path synth = f.bundle("KvlSynth");
  // Gain cached with an error, Synth never cached.
  PluginCacheFile previous;
  const auto fingerprint = bundle_fingerprint(gain);
  ASSERT_TRUE(fingerprint);
  // The cached entry has the numbers 1 and 2 and an error.
  previous.entries.push_back({gain.string(), 1, 2, {}, std::string("it broke last time")});
  ASSERT_TRUE(previous.save(f.cache_path()));
  ScanRunRequest request = f.request(GetParam());
  request.skip_paths = {gain, synth};
  const auto output = f.run(request);
  ASSERT_TRUE(output);
  // A skipped bundle with an entry reports its cached error. One without an entry reports "skipped
  // by user" and gets no entry, so the entries match the previous file.
  EXPECT_EQ(reasons(*output), (std::vector<std::string>{"KvlGainEffect.vst3: it broke last time",
                                                        "KvlSynth.vst3: skipped by user"}));
  EXPECT_EQ(output->payload.entries, previous.entries);
  EXPECT_EQ(f.children->probes(), 0U);
}

TEST_P(ScanRun, ChangedModuleIsProbedAgainAndTheLaterOfTwoEntriesCounts) {
  f.add_bundles({"KvlGainEffect"});
  const fs::path gain = f.bundle("KvlGainEffect");
  const auto fingerprint = bundle_fingerprint(gain);
  ASSERT_TRUE(fingerprint);
  PluginCacheFile previous;
  // Both entries match the bundle's real fingerprint; the second differs only by a trailing slash.
  previous.entries.push_back(
      {gain.string(), fingerprint->mtime_ms, fingerprint->size_bytes, {}, std::string("older")});
  previous.entries.push_back({gain.string() + "/",
                              fingerprint->mtime_ms,
                              fingerprint->size_bytes,
                              {},
                              std::string("newer")});
  ASSERT_TRUE(previous.save(f.cache_path()));
  // The later entry wins, so its reason "newer" is reported and nothing is probed.
  auto output = f.run(f.request(GetParam()));
  ASSERT_TRUE(output);
  EXPECT_EQ(reasons(*output), (std::vector<std::string>{"KvlGainEffect.vst3: newer"}));
  EXPECT_EQ(f.children->probes(), 0U);

  // The module file replaced: its fingerprint changed, so the bundle is probed.
  const fs::path module = gain / "Contents/x86_64-linux/KvlGainEffect.so";
  // Moving the module's time by five seconds changes the fingerprint, so the bundle is probed and
  // now succeeds.
  fs::last_write_time(module, fs::last_write_time(module) + 5s);
  f.children->clear();
  output = f.run(f.request(GetParam()));
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->failed.empty());
  EXPECT_EQ(output->plugins.size(), 1U);
  EXPECT_EQ(f.children->probes(), 1U);
}

TEST_P(ScanRun, CancelDuringAHangingProbeEndsTheRunAtOnce) {
  f.add_bundles({"KvlGainEffect", "KvlHangInitialize", "KvlSynth"});
  ScanRunRequest request = f.request(GetParam());
  request.probe_options.time_limit = 60s;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // The hanging probe is running once the pending file names it.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    // The thread gives up after 60 seconds and cancels anyway, so join() cannot wait forever.
    while (std::chrono::steady_clock::now() < limit) {
      const std::vector<fs::path> pending = read_pending_list(f.pending_path());
      if (std::any_of(pending.begin(), pending.end(),
                      [](const fs::path& p) { return p.filename() == "KvlHangInitialize.vst3"; })) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    cancel = true;
  });
  const auto began = std::chrono::steady_clock::now();
  const auto output = f.run(request, &cancel);
  canceller.join();
  // The run ends well before the 60-second probe limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().to_string(), "cancelled");
  EXPECT_TRUE(f.children->all_gone());
  EXPECT_FALSE(fs::exists(f.pending_path()));
}

// Names the instances parallel1 and parallel3.
INSTANTIATE_TEST_SUITE_P(Probes, ScanRun, ::testing::Values(1U, 3U), [](const auto& param_info) {
  return "parallel" + std::to_string(param_info.param);
});

TEST(ScanRoots, SearchPathEntries) {
  struct Case {
    const char* value;
    std::vector<std::string> entries;
  };
  // Both ';' and ':' separate entries, and quotes group text and are dropped. Empty pieces vanish:
  // in ""/q""r, each "" adds nothing, which leaves /qr.
  const Case cases[] = {
      {R"(/a;;"/b;c")", {"/a", "/b;c"}},
      {"/a:/b", {"/a", "/b"}},
      {R"("/x:y":/z;)", {"/x:y", "/z"}},
      {R"(""/q""r)", {"/qr"}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_search_path(c.value), c.entries) << c.value;
}

TEST(ScanRoots, StandardThenVariableThenNewExtraFolders) {
  ScanRootsEnvironment environment;
  environment.standard = {"/home/u/.vst3", "/usr/lib/vst3"};
  environment.vst3_dir = "/usr/lib/vst3:/opt/v";
  // The standard folders come first, then the variable's entries, even where these repeat one.
  // Extra folders that normalize to an existing root ("/usr/lib/vst3/", "/opt//v") or repeat each
  // other ("/new/") are dropped. "/Usr/lib/vst3" stays, because letter case counts.
  EXPECT_EQ(plugin_scan_roots({"/usr/lib/vst3/", "/opt//v", "/new", "/new/", "/Usr/lib/vst3"},
                              environment),
            (std::vector<fs::path>{"/home/u/.vst3", "/usr/lib/vst3", "/usr/lib/vst3", "/opt/v",
                                   "/new", "/Usr/lib/vst3"}));
}

TEST(PendingFile, LinesAreTrimmedAndBlankOnesLeftOut) {
  // Surrounding whitespace, including the multi-byte sequences around /d, is trimmed, and the
  // space inside "/a b" stays.
  EXPECT_EQ(collect_scan_entries("\r\n /a b \r\n\n\t/c\r\n\xC2\xA0/d\xE3\x80\x80\n   "),
            (std::vector<fs::path>{"/a b", "/c", "/d"}));
  korvanel::testing::ScratchDir dir("pending");
  const fs::path file = dir / "p.txt";
  // Entries are kept sorted and "/a/" counts as "/a". The file joins them with "\n" and has no
  // trailing newline.
  add_pending_entry(file, "/z");
  add_pending_entry(file, "/a");
  add_pending_entry(file, "/a/");
  EXPECT_EQ(korvanel::testing::ScratchDir::read(file), "/a\n/z");
  // Removing the last entry deletes the file.
  remove_pending_entry(file, "/z");
  remove_pending_entry(file, "/a");
  EXPECT_FALSE(fs::exists(file));
  // A file with the byte 0xFF in it reads as an empty list.
  dir.write("bad.txt", "/a\n\xFF");
  EXPECT_TRUE(read_pending_list(dir / "bad.txt").empty());
}

}  // namespace
}  // namespace korvanel::infra::plugin

// The set-up hook's plug-in cache step, run as the hook runs it, over cache files that the
// cache's own writer saved in the application data folder: what list the cache state holds
// afterwards, and what is written on the standard error stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/bootstrap/setup_hook.h"
#include "korvanel/infra/plugin/plugin_cache_file.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "recording_app_handle.h"

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;
using daw::plugin::PluginCacheBundleEntry;
using daw::plugin::PluginInfo;
using infra::plugin::PluginCacheFile;
using infra::plugin::PluginCacheState;

// Builds a descriptor whose identifier pairs the bundle path with the class id. Vendor, version
// and category are the same for every descriptor, so two of them differ only in bundle, class id
// and name.
PluginInfo info(const std::string& bundle, const std::string& class_id, const std::string& name) {
  PluginInfo plugin;
  plugin.identifier = daw::plugin::Vst3PluginIdentifier{bundle, class_id};
  plugin.name = name;
  plugin.vendor = "korvanel tests";
  plugin.version = "1.0.0";
  plugin.category = "Fx|Dynamics";
  return plugin;
}

// Builds one bundle entry. Modification time and size are fixed and play no part in what the step
// installs. An error, when given, sits beside the entry's plug-ins and does not replace them.
PluginCacheBundleEntry entry(const std::string& bundle, std::vector<PluginInfo> plugins,
                             std::optional<std::string> error = std::nullopt) {
  PluginCacheBundleEntry made;
  made.path = bundle;
  made.mtime_ms = 1'700'000'000'000;
  made.size_bytes = 4096;
  made.plugins = std::move(plugins);
  made.error = std::move(error);
  return made;
}

// Comp A and B share one bundle and Synth 1 to 3 share another, so a case can put several classes
// of one entry next to those of the next entry.
const PluginInfo kCompA = info("/usr/lib/vst3/Comp.vst3", "0A", "Comp A");
const PluginInfo kCompB = info("/usr/lib/vst3/Comp.vst3", "0B", "Comp B");
const PluginInfo kSynth1 = info("/home/u/.vst3/Synth.vst3", "51", "Synth 1");
const PluginInfo kSynth2 = info("/home/u/.vst3/Synth.vst3", "52", "Synth 2");
const PluginInfo kSynth3 = info("/home/u/.vst3/Synth.vst3", "53", "Synth 3");
// What the state held before the step: every case replaces it.
const PluginInfo kBefore = info("/old/Old.vst3", "00", "left from before");

// The application as far as the step needs it.
struct Application {
  // The state is managed before the registry is frozen, so the step finds this very object and the
  // test reads back what the step put into it.
  Application() {
    app.registry().manage(cache);
    app.registry().freeze();
  }
  // Only the app handle and its registry are filled in; the dispatcher, device backend and menu
  // callback are left null or empty, and the cache step runs without them.
  StartupContext context() { return {app, app.registry(), nullptr, nullptr, {}}; }
  // The file the step reads, under the data folder. Dereferencing assumes the folder resolves, so
  // the test that fails the folder never calls this.
  fs::path cache_path() { return *app.app_data_dir() / "plugin_cache.json"; }

  // Runs the hook's own step under the hook's failure rules.
  daw::Status run_cache_step() {
    // Picks the real step out of the hook's list by name and runs it alone through
    // run_setup_steps, so its failure rule from the hook's table applies just as it does at
    // start-up.
    const std::vector<SetupStep> steps = setup_steps(context());
    for (const SetupStep& step : steps) {
      if (step.name == "plug-in cache") return run_setup_steps(std::span(&step, 1));
    }
    // Reached only when no step of the hook carries that name.
    ADD_FAILURE() << "no plug-in cache step";
    return daw::fail("no step");
  }
  // Copies the list under the lock. Ignoring poison lets the poisoned-state test read the list
  // after a holder unwound.
  std::vector<PluginInfo> held() { return *cache->plugins.lock_ignoring_poison(); }

  testing::RecordingAppHandle app;
  std::shared_ptr<PluginCacheState> cache = std::make_shared<PluginCacheState>();
};

struct Case {
  const char* what;
  std::optional<PluginCacheFile> file;  // saved by the cache's writer; none: no file
  std::optional<std::string> raw;       // or this text
  std::vector<PluginInfo> installed;
  std::vector<std::string> lines;  // "{path}" stands for the cache file's path
};

// Cases saved with version 4 load; the one saved with 3 is reported as a version mismatch.
PluginCacheFile cache_of(std::vector<PluginCacheBundleEntry> entries, std::uint32_t version = 4) {
  PluginCacheFile file;
  file.version = version;
  file.scanned_at_iso = "2026-12-14T13:30:00.123+00:00";
  file.entries = std::move(entries);
  return file;
}

TEST(PluginCacheStep, InstallsEveryDescriptorOfTheCacheFileInFileOrder) {
  // The installed list is every entry's plug-ins in entry order, with duplicates kept and errored
  // entries still counted. A wrong version leaves an empty list and one line, a missing file
  // leaves an empty list silently, and unparsable text leaves an empty list and one parser line.
  const std::vector<Case> cases = {
      {"no entries", cache_of({}), {}, {}, {}},
      {"entries without plug-ins",
       cache_of({entry("/a/A.vst3", {}), entry("/b/B.vst3", {}, "no classes")}),
       {},
       {},
       {}},
      {"two then three",
       cache_of({entry("/usr/lib/vst3/Comp.vst3", {kCompA, kCompB}),
                 entry("/home/u/.vst3/Synth.vst3", {kSynth1, kSynth2, kSynth3})}),
       {},
       {kCompA, kCompB, kSynth1, kSynth2, kSynth3},
       {}},
      {"a class listed by two entries",
       cache_of({entry("/usr/lib/vst3/Comp.vst3", {kCompA}),
                 entry("/usr/lib/vst3/Comp-copy.vst3", {kCompA, kCompB})}),
       {},
       {kCompA, kCompA, kCompB},
       {}},
      {"an entry with an error still gives its plug-ins",
       cache_of({entry("/home/u/.vst3/Synth.vst3", {kSynth2, kSynth1}, "probe crashed: signal 11"),
                 entry("/usr/lib/vst3/Comp.vst3", {kCompB})}),
       {},
       {kSynth2, kSynth1, kCompB},
       {}},
      {"another version",
       cache_of({entry("/usr/lib/vst3/Comp.vst3", {kCompA})}, 3),
       {},
       {},
       {"[plugin_cache] version mismatch, resetting cache: {path}"}},
      {"no file", std::nullopt, std::nullopt, {}, {}},
      {"text that does not parse", std::nullopt, "{\"version\": 4, \"entries\": [", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh application per case gives each case its own state and its own data folder.
    Application application;
    const fs::path path = application.cache_path();
    if (c.file) {
      ASSERT_TRUE(c.file->save(path));
    }
    // Raw text goes straight to the path, skipping the writer, so the reader sees exactly these
    // bytes.
    if (c.raw) std::ofstream(path) << *c.raw;
    **application.cache->plugins.lock() = {kBefore};

    // Capture starts here, so nothing written while the file was being saved is counted.
    daw::LogCapture log;
    // Every case returns success: a bad or missing cache is logged or passed over, and never stops
    // start-up.
    EXPECT_TRUE(application.run_cache_step());

    const std::vector<PluginInfo> held = application.held();
    // kBefore never survives; each case replaces the list, with an empty one if need be.
    EXPECT_EQ(held, c.installed);
    EXPECT_EQ(held.capacity(), held.size());  // room for exactly the list, nothing more
    std::vector<std::string> lines = log.lines();
    if (c.raw) {
      // The parser's own words follow the path; only the frame is ours.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("[plugin_cache] parse failed for " + path.string() + ": "))
          << lines[0];
      EXPECT_TRUE(lines[0].ends_with(" — resetting")) << lines[0];
      continue;
    }
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      // Puts the real path in place of the first "{path}". Each expected line must contain the
      // marker, since find would otherwise return npos.
      line.replace(line.find("{path}"), 6, path.string());
      expected.push_back(line);
    }
    EXPECT_EQ(lines, expected);
  }
}

// With the data folder failing, the step writes its table prefix followed by the error text, still
// succeeds, and sets nothing, so the state keeps its initial empty list.
TEST(PluginCacheStep, AnUnresolvableDataFolderIsOneLineAndStartUpGoesOn) {
  Application application;
  application.app.fail_app_data_dir("unknown path");
  daw::LogCapture log;
  EXPECT_TRUE(application.run_cache_step());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[plugin_cache] resolve path failed: unknown path"});
  EXPECT_TRUE(application.held().empty());
}

// A poisoned lock makes the step give up quietly: the valid file holding Comp A and B is not
// installed, and nothing is logged.
TEST(PluginCacheStep, APoisonedStateKeepsItsListWithoutAWord) {
  Application application;
  ASSERT_TRUE(cache_of({entry("/usr/lib/vst3/Comp.vst3", {kCompA, kCompB})})
                  .save(application.cache_path()));
  **application.cache->plugins.lock() = {kBefore};
  // The guard is still alive when the exception unwinds through it, and that is what marks the
  // mutex poisoned.
  try {
    auto guard = application.cache->plugins.lock();
    throw std::runtime_error("a holder unwinds");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(application.cache->plugins.is_poisoned());

  daw::LogCapture log;
  EXPECT_TRUE(application.run_cache_step());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(application.held(), std::vector<PluginInfo>{kBefore});
}

}  // namespace
}  // namespace korvanel::bootstrap

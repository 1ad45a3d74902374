// The discovery walk against a plain std::filesystem walk of the same tree, loading the
// plug-in cache file against parsing the same bytes with nlohmann-json, and probing one
// zam-plugins bundle in a child process (start to parsed reply) against scanning it in this
// process; whole scan runs: a rescan of the 17 zam-plugins bundles probing several at once
// against one at a time, and a run over 2,000 bundles whose cached entries are all current.
// The children are the probe program the scan starts beside the main one; this program can
// be a probe child too.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daw/core/fatal.h"
#include "daw/core/path_compare.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "korvanel/infra/plugin/discovery.h"
#include "korvanel/infra/plugin/plugin_cache_file.h"
#include "korvanel/infra/plugin/probe_child_mode.h"
#include "korvanel/infra/plugin/probe_launcher.h"
#include "korvanel/infra/plugin/scan_events.h"
#include "korvanel/infra/plugin/scan_run.h"

namespace {

namespace fs = std::filesystem;
using namespace korvanel::infra::plugin;

constexpr int kTopFolders = 200;
constexpr int kSubfoldersEach = 99;  // 200 + 200 * 99 = 20,000 plain folders
constexpr int kBundlesEach = 10;     // 2,000 bundles
// A walk reads the 200 vendor folders and, inside each, 99 plain folders and 10 bundle folders,
// but nothing within a bundle: 200 + 200 × 109 = 22,000.
constexpr std::uint64_t kEntries =
    kTopFolders + kTopFolders * (kSubfoldersEach + kBundlesEach);  // what a walk reads

// A temporary folder removed when the program ends.
class BenchFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder; any
  // failure ends the program.
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "korvanel-scan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) daw::fatal("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The tree is built once, on the first call, and its folder is removed at program exit; later
// calls just return the path.
const fs::path& scan_tree() {
  static BenchFolder folder;
  static const bool made = [] {
    for (int top = 0; top < kTopFolders; ++top) {
      const fs::path vendor = folder.path() / ("Vendor" + std::to_string(top));
      for (int sub = 0; sub < kSubfoldersEach; ++sub) {
        fs::create_directories(vendor / ("set" + std::to_string(sub)));
      }
      for (int bundle = 0; bundle < kBundlesEach; ++bundle) {
        const fs::path contents =
            vendor / ("Plug" + std::to_string(bundle) + ".vst3") / "Contents" / "x86_64-linux";
        fs::create_directories(contents);
        // Each bundle holds a one-byte library file under Contents/x86_64-linux.
        std::ofstream(contents / ("Plug" + std::to_string(bundle) + ".so")).put('x');
      }
    }
    return true;
  }();
  (void)made;
  return folder.path();
}

// The extension is lower-cased before comparing, so Plug3.VST3 counts as a bundle just as
// Plug3.vst3 does.
bool has_vst3_extension(const fs::path& name) {
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".vst3" && name.stem() != "";
}

void BM_DiscoverKorvanel(benchmark::State& state) {
  const DiscoveryRequestWire request{{scan_tree().string()}, 200000, 64, 20000, 4194304, false};
  for (auto _ : state) {
    DiscoveryReply reply = walk_discovery(request);
    const auto* success = std::get_if<DiscoverySuccess>(&reply);
    // Anything but a success with all 2,000 bundles stops the benchmark with an error instead of
    // timing a wrong result.
    if (success == nullptr || success->bundles.size() != kTopFolders * kBundlesEach) {
      state.SkipWithError("unexpected discovery result");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

void BM_DiscoverFilesystem(benchmark::State& state) {
  const fs::path root = scan_tree();
  for (auto _ : state) {
    std::vector<std::string> bundles;
    std::uint64_t entries = 0;
    std::error_code error;
    // The loop ends on the first iteration error as well as at the end of the tree.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      // More than 200,000 entries stops the walk early; the tree yields 22,000, so this only
      // bounds the loop.
      if (++entries > 200000) break;
      if (has_vst3_extension(it->path().filename())) {
        bundles.push_back(it->path().string());
        // Not descending into a matched bundle keeps Contents and its library out of the count,
        // which is why kEntries stops at the bundle folders.
        it.disable_recursion_pending();
      }
    }
    // Sorting by path components is part of the timed work and gives the list a fixed order.
    std::sort(bundles.begin(), bundles.end(), daw::path_components_less);
    // Both the bundle list and the entry count must match the tree, or the run is reported as
    // failed.
    if (bundles.size() != kTopFolders * kBundlesEach || entries != kEntries) {
      state.SkipWithError("unexpected walk result");
      break;
    }
    benchmark::DoNotOptimize(bundles);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

// A cache of 2,000 bundles with one probed plug-in each, as a scan writes it.
const fs::path& cache_file() {
  static BenchFolder folder;
  // The cache is generated and saved once, on the first call; every load benchmark reads the same
  // file.
  static const fs::path path = [] {
    PluginCacheFile cache;
    cache.scanned_at_iso = "2026-12-14T13:30:00.123+00:00";
    for (int i = 0; i < 2000; ++i) {
      const std::string bundle =
          "/usr/lib/vst3/Vendor" + std::to_string(i % 200) + "/Plug" + std::to_string(i) + ".vst3";
      daw::plugin::PluginInfo info;
      info.identifier = daw::plugin::Vst3PluginIdentifier{
          bundle, "5A616D436F6D7000000000000000" + std::to_string(1000 + i)};
      info.name = "Plug " + std::to_string(i);
      info.vendor = "Vendor " + std::to_string(i % 200);
      info.version = "1.2.3";
      info.category = "Fx|Dynamics";
      info.capabilities.probed = true;
      info.capabilities.audio_input_buses = 1;
      info.capabilities.audio_output_buses = 1;
      cache.entries.push_back(
          {bundle,
           1700000000123u + static_cast<unsigned>(i),
           40960,
           {info},
           i % 50 == 0 ? std::optional<std::string>("no classes") : std::nullopt});
    }
    const fs::path file = folder.path() / "plugin_cache.json";
    if (!cache.save(file)) daw::fatal("cache save failed");
    return file;
  }();
  return path;
}

// Opening at the end lets tellg give the size; a failed tellg returns -1, which the max turns into
// an empty result.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void BM_CacheLoadKorvanel(benchmark::State& state) {
  const fs::path& path = cache_file();
  // The size is read once outside the timed loop and only scales the bytes-processed rate.
  const std::size_t size = file_bytes(path).size();
  for (auto _ : state) {
    PluginCacheFile cache = PluginCacheFile::load(path);
    // A load that yields anything other than the 2,000 written entries marks the benchmark failed.
    if (cache.entries.size() != 2000) {
      state.SkipWithError("cache did not load");
      break;
    }
    benchmark::DoNotOptimize(cache);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_CacheLoadNlohmann(benchmark::State& state) {
  const std::string bytes = file_bytes(cache_file());
  for (auto _ : state) {
    // Only a generic JSON tree is built here, with no typed entries, so this measures the parse
    // alone.
    nlohmann::json tree = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Both probe benchmarks read this installed bundle; if it is absent or yields no plug-ins, they
// stop with an error.
const fs::path kProbedBundle = "/usr/lib/vst3/ZamComp.vst3";

// What the program's scan starts: the probe program beside it.
ProbeLaunchOptions probe_program() {
  ProbeLaunchOptions options;
  // The executable path comes from a compile-time definition.
  options.executable = KORVANEL_PLUGIN_PROBE_PROGRAM;
  return options;
}

void BM_ProbeBundleKorvanel(benchmark::State& state) {
  const ProbeLaunchOptions options = probe_program();
  for (auto _ : state) {
    // A failed probe comes back as an error value rather than an exception, and its text becomes
    // the skip message.
    auto plugins = run_bundle_probe(kProbedBundle, nullptr, options);
    if (!plugins || plugins->empty()) {
      state.SkipWithError(plugins ? "no plug-ins found" : plugins.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(plugins);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ProbeBundleInProcess(benchmark::State& state) {
  for (auto _ : state) {
    // The same bundle is scanned in this process, with no child, for comparison.
    auto plugins = daw::vst3::scan_vst3_bundle(kProbedBundle);
    if (!plugins || plugins->empty()) {
      state.SkipWithError("the bundle did not scan");
      break;
    }
    benchmark::DoNotOptimize(plugins);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// One run outside the service, its events dropped.
daw::Expected<ScanRunOutput, PluginScanError> scan_once(const ScanRunRequest& request) {
  // The service and the event sink are made once and shared by every scan run; the sink's callback
  // discards each event.
  static const auto service = PluginScanService::create();
  static const auto sink =
      std::make_shared<EmittingScanEventSink>([](std::string_view, const std::string&) {});
  // Nothing in this program sets the flag, so it stays false for every run.
  static const std::atomic<bool> never{false};
  ScanProgressReporter reporter(service, sink, 0, 0);
  return run_plugin_scan(request, never, reporter, ScanRootsEnvironment{});
}

void scan_zam(benchmark::State& state, unsigned parallel) {
  BenchFolder app;
  ScanRunRequest request;
  // Each call gets its own temporary folder for the cache file, removed when scan_zam returns.
  request.cache_path = app.path() / "plugin_cache.json";
  request.extra_dirs = {"/usr/lib/vst3"};
  request.rescan_all = true;
  // The default run passes 0 here and the serial run passes 1; both scan the same folder with the
  // same probe program.
  request.parallel_probes = parallel;
  request.probe_options = probe_program();
  std::size_t bundles = 0;
  for (auto _ : state) {
    auto output = scan_once(request);
    // A run fails unless it yields at least 17 entries and no failed bundles.
    if (!output || output->payload.entries.size() < 17 || !output->failed.empty()) {
      state.SkipWithError(output ? "not every zam bundle scanned"
                                 : output.error().to_string().c_str());
      break;
    }
    // The entry count of the last run scales the items-processed rate.
    bundles = output->payload.entries.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bundles));
}

void BM_ScanZam17Korvanel(benchmark::State& state) {
  scan_zam(state, 0);
}
void BM_ScanZam17Serial(benchmark::State& state) {
  scan_zam(state, 1);
}

constexpr int kCurrentVendors = 20;
// 20 vendors × 100 bundles = 2,000 bundles.
constexpr int kCurrentBundlesEach = 100;  // 2,000 bundles

// 2,000 bundles and a cache whose entries all match their fingerprints.
struct CurrentScan {
  BenchFolder root;
  BenchFolder app;
  ScanRunRequest request;

  // Builds the tree and, for each bundle, a cache entry holding the fingerprint read back from
  // that bundle, so every entry matches what the scan will find.
  CurrentScan() {
    PluginCacheFile cache;
    for (int vendor = 0; vendor < kCurrentVendors; ++vendor) {
      for (int i = 0; i < kCurrentBundlesEach; ++i) {
        const std::string name = "Plug" + std::to_string(i);
        const fs::path bundle =
            root.path() / ("Vendor" + std::to_string(vendor)) / (name + ".vst3");
        const fs::path contents = bundle / "Contents" / "x86_64-linux";
        fs::create_directories(contents);
        std::ofstream(contents / (name + ".so")).put('x');
        // The fingerprint is taken after the library file exists, so its time and size describe
        // the finished bundle; having none is fatal.
        const auto fingerprint = bundle_fingerprint(bundle);
        if (!fingerprint) daw::fatal("no fingerprint");
        daw::plugin::PluginInfo info;
        info.identifier = daw::plugin::Vst3PluginIdentifier{bundle.string(), "C" + name};
        info.name = name;
        cache.entries.push_back({bundle.string(),
                                 fingerprint->mtime_ms,
                                 fingerprint->size_bytes,
                                 {info},
                                 std::nullopt});
      }
    }
    request.cache_path = app.path() / "plugin_cache.json";
    if (!cache.save(request.cache_path)) daw::fatal("cache save failed");
    // Only the generated tree is given as a scan folder.
    request.extra_dirs = {root.path()};
    request.probe_options = probe_program();
  }
};

void BM_ScanCurrentKorvanel(benchmark::State& state) {
  CurrentScan scan;
  for (auto _ : state) {
    auto output = scan_once(scan.request);
    // Each of the 2,000 cached plug-ins must come through in the output, or the benchmark stops.
    if (!output || output->plugins.size() != kCurrentVendors * kCurrentBundlesEach) {
      state.SkipWithError(output ? "entries were not carried over"
                                 : output.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(output);
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * kCurrentVendors * kCurrentBundlesEach));
}

}  // namespace

// The scan and probe benchmarks report wall-clock time, since probe work runs in child processes
// whose CPU time this process's own timing would not include.
BENCHMARK(BM_ScanZam17Korvanel)
    ->Name("BM_ScanZam17/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScanZam17Serial)
    ->Name("BM_ScanZam17/serial")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScanCurrentKorvanel)
    ->Name("BM_ScanCurrent/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProbeBundleKorvanel)
    ->Name("BM_ProbeBundle/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProbeBundleInProcess)
    ->Name("BM_ProbeBundle/inprocess")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DiscoverKorvanel)->Name("BM_Discover/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverFilesystem)->Name("BM_Discover/filesystem")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLoadKorvanel)->Name("BM_CacheLoad/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLoadNlohmann)->Name("BM_CacheLoad/nlohmann")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // When started as a probe child, the program does that work and exits with its code instead of
  // running benchmarks.
  if (const auto code = korvanel::infra::plugin::run_plugin_scan_probe_if_requested()) {
    return *code;
  }
  benchmark::Initialize(&argc, argv);
  // Any argument the library does not recognise ends the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Loading and saving a large project document (about 100 MB in its pretty form): the bare
// parse of the text, the whole load (parse, load repair, typed read, normalization) and the
// capped pretty save. Loading should run at least half as fast as the bare parse.
//
// The same project written as a format-10 file (clips kept on the tracks, hardware routing in
// an engine configuration, audio-interface inputs) goes through the whole load from its file:
// the upgrades, the migration and the typed upgrade. It should load at least half as fast as
// the current-format document, and one such load should stay under four times the file size
// in peak resident memory (measured in a fresh process).
//
// The project is generated once, deterministically, from the new-project defaults: instrument,
// MIDI and audio tracks with plug-ins, lanes and sends, thousands of MIDI clips holding
// hand-written and recorded notes and controller lanes, audio clips with gain envelopes, warp
// markers and crossfades, automation clips, tempo and meter changes and chords.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "daw/core/uuid.h"
#include "korvanel/persistence/json_edit.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/project/default_project.h"
#include "korvanel/project/project.h"
#include "project_generator.h"
#include "scratch_folder.h"

namespace {

namespace project = korvanel::project;

using korvanel::bench::Generator;

struct Corpus {
  std::string text;  // pretty form
  project::Project loaded;
};

[[noreturn]] void stop(const char* what, const std::string& detail) {
  std::fprintf(stderr, "project benchmark: %s%s\n", what, detail.c_str());
  std::abort();
}

// The whole load of a current-format document held in memory.
daw::Result<project::Project> load(const std::string& text) {
  auto loaded = korvanel::persistence::load_project_document(text, {});
  if (!loaded) return daw::fail(loaded.error());
  return std::move(loaded->project);
}

const Corpus& corpus() {
  static const Corpus* instance = [] {
    auto* c = new Corpus;
    const project::Project generated = Generator().make();
    daw::json::CappedDocumentWriter sink(daw::json::MAX_PROJECT_DOCUMENT_BYTES);
    if (const daw::Status written = daw::json::write_pretty(sink, generated); !written) {
      stop("the generated project does not fit the file cap: ", written.error());
    }
    c->text = sink.take();
    // The load must run all the way through, and give back what was written.
    auto loaded = load(c->text);
    if (!loaded) stop("the generated project does not load: ", loaded.error());
    if (!(*loaded == generated)) stop("the loaded project differs from the generated one", "");
    c->loaded = std::move(loaded).value();
    std::size_t notes = 0;
    std::size_t clips = 0;
    for (const auto& entry : c->loaded.model.arrangements.front().clips_by_track) {
      clips += entry->midi_clips.size();
      for (const auto& clip : entry->midi_clips)
        notes += clip->notes.size();
    }
    std::fprintf(stderr, "project document: %zu bytes pretty, %zu MIDI clips, %zu notes\n",
                 c->text.size(), clips, notes);
    return c;
  }();
  return *instance;
}

// The generated document as a format-10 file: every track's clips of the main arrangement on
// the track itself, the mixer routing replaced by hardware outputs of one device, and the
// audio tracks' inputs on channels of one input device.
std::string legacy_document(const std::string& current) {
  using daw::json::Member;
  using daw::json::Value;
  auto parsed = daw::json::Document::parse(current);
  if (!parsed) stop("the generated document does not parse: ", parsed.error());
  daw::json::Document& document = *parsed;
  korvanel::persistence::JsonEdit edit(document);
  Value root = edit.without_member(document.root(), "mixerRouting");
  root = edit.with_member(root, "formatVersion", Value::unsigned_integer(10));

  const Value* main_arrangement = &root.find("arrangements")->items()[0];
  std::vector<Value> entries(main_arrangement->find("clipsByTrack")->items().begin(),
                             main_arrangement->find("clipsByTrack")->items().end());
  std::vector<Value> tracks(root.find("tracks")->items().begin(),
                            root.find("tracks")->items().end());
  std::vector<Member> outputs;
  const auto endpoint = [&](std::uint64_t left) {
    const Member members[] = {{"kind", edit.string("stereo")},
                              {"left", Value::unsigned_integer(left)},
                              {"right", Value::unsigned_integer(left + 1)}};
    return edit.object(members);
  };
  outputs.push_back({"__master__", endpoint(0)});
  std::uint64_t next_input = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    Value& track = tracks[i];
    Value& entry = entries[i];
    const std::string_view kind = track.find("trackKind")->as_string();
    const std::string_view clips_key = kind == "audio" ? "audioClips" : "midiClips";
    const Value* clips = nullptr;
    entry = edit.without_member(entry, clips_key, &clips);
    if (clips != nullptr) track = edit.with_member(track, "clips", *clips);
    if (kind == "midi") continue;
    outputs.push_back({track.find("id")->as_string(), endpoint(2 * (i % 31))});
    if (kind == "audio") {
      const Member input[] = {{"kind", edit.string("audioInterface")},
                              {"deviceName", edit.string("Studio In")},
                              {"channelIndex", Value::unsigned_integer(next_input++ % 63)},
                              {"channelCount", Value::unsigned_integer(1)}};
      track = edit.with_member(track, "mixerInput", edit.object(input));
    }
  }
  const Value arrangement = edit.with_member(*main_arrangement, "clipsByTrack", edit.array(entries));
  std::vector<Value> arrangements(root.find("arrangements")->items().begin(),
                                  root.find("arrangements")->items().end());
  arrangements[0] = arrangement;
  root = edit.with_member(root, "arrangements", edit.array(arrangements));
  root = edit.with_member(root, "tracks", edit.array(tracks));
  const Member config[] = {{"outputDevice", edit.string("Studio Out")},
                           {"mixerHardwareOutputs", edit.object(outputs)}};
  root = edit.with_member(root, "audioEngineConfig", edit.object(config));

  std::string text;
  daw::json::Writer writer(text, daw::json::Layout::pretty);
  daw::json::write_value(writer, root);
  return text;
}

const korvanel::persistence::Inventory& legacy_inventory() {
  using korvanel::protocol::MigrationDeviceDirection;
  static const korvanel::persistence::Inventory inventory = {
      {"hw:out", "Studio Out", MigrationDeviceDirection::output, 64},
      {"hw:in", "Studio In", MigrationDeviceDirection::input, 64},
  };
  return inventory;
}

struct LegacyFile {
  std::string path;
  std::size_t bytes = 0;
};

const LegacyFile& legacy_file() {
  static const LegacyFile* instance = [] {
    const std::string text = legacy_document(corpus().text);
    auto* file = new LegacyFile;
    file->path = (korvanel::bench::scratch_folder() / "legacy.json").string();
    file->bytes = text.size();
    std::ofstream(file->path, std::ios::binary) << text;
    auto loaded = korvanel::persistence::load_project_from_path(file->path, legacy_inventory());
    if (!loaded) stop("the legacy document does not load: ", loaded.error());
    if (!loaded->diagnostics.empty()) {
      stop("the legacy document loads with warnings: ", loaded->diagnostics.front().message);
    }
    std::fprintf(stderr, "legacy document: %zu bytes pretty, %zu output and %zu input ports\n",
                 file->bytes, loaded->device_routing_patch.output_ports.size(),
                 loaded->device_routing_patch.input_ports.size());
    return file;
  }();
  return *instance;
}

// Run with this variable set, the program loads the named file once and prints its peak
// resident set instead of running the benchmarks: a fresh process holds nothing else.
constexpr const char* kPeakRssVariable = "KORVANEL_BENCH_PEAK_RSS_OF_LOAD";

// The child's whole work: one load, then its peak resident set in bytes on standard output.
int report_peak_rss_of_load(const char* path) {
  auto loaded = korvanel::persistence::load_project_from_path(path, legacy_inventory());
  if (!loaded) stop("the legacy document does not load: ", loaded.error());
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss * 1024L);
  return 0;
}

double peak_rss_of_one_load(const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(kPeakRssVariable) + "='" + path + "' '" + self + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) stop("cannot start the measuring process", "");
  long bytes = 0;
  const int read = std::fscanf(pipe, "%ld", &bytes);
  ::pclose(pipe);
  if (read != 1) stop("the measuring process reported nothing", "");
  return static_cast<double>(bytes);
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = corpus().text;
  benchmark::DoNotOptimize(daw::json::Document::parse(text));  // warm-up
  for (auto _ : state) {
    auto document = daw::json::Document::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ProjectLoad(benchmark::State& state) {
  const std::string& text = corpus().text;
  benchmark::DoNotOptimize(load(text));  // warm-up
  for (auto _ : state) {
    auto loaded = load(text);
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ProjectLoadLegacy(benchmark::State& state) {
  const LegacyFile& file = legacy_file();
  const double peak = peak_rss_of_one_load(file.path);
  for (auto _ : state) {
    auto loaded = korvanel::persistence::load_project_from_path(file.path, legacy_inventory());
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
  state.counters["peak_rss_MiB"] = peak / (1 << 20);
  state.counters["peak_rss_per_file_byte"] = peak / static_cast<double>(file.bytes);
}

void BM_ProjectSavePretty(benchmark::State& state) {
  const Corpus& c = corpus();
  auto save = [&] {
    daw::json::CappedDocumentWriter sink(daw::json::MAX_PROJECT_DOCUMENT_BYTES);
    const daw::Status written = daw::json::write_pretty(sink, c.loaded);
    if (!written) stop("save failed: ", written.error());
    std::string bytes = sink.take();
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  };
  if (save() != c.text.size()) stop("the saved document differs in size from the loaded one", "");
  for (auto _ : state)
    benchmark::DoNotOptimize(save());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

}  // namespace

BENCHMARK(BM_Parse)->Name("BM_Parse/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectLoad)->Name("BM_ProjectLoad/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectLoadLegacy)->Name("BM_ProjectLoadLegacy/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectSavePretty)
    ->Name("BM_ProjectSavePretty/korvanel")
    ->Unit(benchmark::kMillisecond);

// The benchmark library's main, with the measuring child's work in front.
int main(int argc, char** argv) {
  if (const char* path = std::getenv(kPeakRssVariable)) return report_peak_rss_of_load(path);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

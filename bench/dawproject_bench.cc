// DAWproject packages: exporting a project with 40 WAV files (200 MB) against `zip -6` over
// the same XML and audio files (run first, so their peak memory is the export's own); reading
// a 16 MiB project.xml of about 900,000 elements into the element tree, against expat
// tokenizing the same bytes (no tree), and writing the tree back out.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <zip.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daw/core/sha256.h"
#include "heap_peak.h"
#include "korvanel/dawproject/dawproject_export.h"
#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/dawproject/package_values.h"
#include "korvanel/dawproject/xml_reader.h"
#include "korvanel/dawproject/xml_writer.h"

// The process environment, passed to each spawned `zip` and `unzip` so that `posix_spawnp` finds
// them on the inherited PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using korvanel::dawproject::DawprojectXmlElement;

// Reads the process's high-water resident size, treating `ru_maxrss` as kibibytes (as Linux
// reports it). It never falls, so a later benchmark reports at least the peak of any earlier one
// in the same run, including the fixtures built before it.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

constexpr int kWavFiles = 40;
constexpr std::uint32_t kWavRate = 48000;
// Each file's size includes its 44-byte header, so 40 files × 5,000,000 bytes = 200,000,000 bytes
// of input.
constexpr std::uint32_t kWavBytes = 5'000'000;  // 200 MB in all

// The benchmark's files, removed when the program ends.
struct BenchRoot {
  // One directory per process, named by pid, so two runs at once don't share files.
  fs::path path;
  BenchRoot()
      : path(fs::temp_directory_path() /
             ("korvanel-dawproject-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  // Uses the `error_code` overload so a failed removal at exit never throws from a destructor.
  ~BenchRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& bench_root() {
  // Built on first call and destroyed at program exit, which removes every file the benchmarks
  // wrote.
  static const BenchRoot root;
  return root.path;
}

// A 16-bit stereo WAV of a tone with some noise, so deflate has real work to do.
void write_wav(const fs::path& file, int seed) {
  // For example, 5,000,000 − 44 = 4,999,956 data bytes, which is 1,249,989 four-byte stereo
  // frames, so the loop below fills the data chunk exactly.
  const std::uint32_t data_bytes = kWavBytes - 44;
  std::string bytes;
  bytes.reserve(kWavBytes);
  // Appends little-endian, as RIFF requires.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes += "RIFF";
  // The RIFF size excludes the 8 bytes of "RIFF" and this field itself.
  u32(kWavBytes - 8);
  bytes += "WAVEfmt ";
  // The fmt chunk: 16 bytes long, PCM (1), 2 channels, 48 kHz, 192,000 bytes a second (48,000 ×
  // 4), 4-byte frames, 16 bits a sample.
  u32(16);
  u16(1);
  u16(2);
  u32(kWavRate);
  u32(kWavRate * 4);
  u16(4);
  u16(16);
  bytes += "data";
  u32(data_bytes);
  // Seeding by file index keeps each file's noise distinct, so no two files compress the same way.
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(seed);
  for (std::uint32_t frame = 0; frame < data_bytes / 4; ++frame) {
    // The generator wraps modulo 2^32 through unsigned overflow.
    noise = noise * 1664525u + 1013904223u;
    // The pitch rises by 10 Hz per file. For example, seed 3 gives a 250 Hz tone.
    const double tone = std::sin(frame * (220.0 + 10 * seed) * 2.0 * 3.141592653589793 / kWavRate);
    // `noise >> 24` is 0..255, so the noise adds 0..2040 to a tone of ±12000. The largest sum,
    // 14,040, fits in int16.
    const auto sample =
        static_cast<std::int16_t>(tone * 12000.0 + static_cast<double>(noise >> 24) * 8.0);
    // The same sample goes to both channels.
    u16(static_cast<std::uint16_t>(sample));
    u16(static_cast<std::uint16_t>(sample));
  }
  // The temporary stream writes and closes the file by the end of this statement.
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ExportFixture {
  korvanel::project::Project project;
  std::vector<fs::path> wavs;
  // The summed size of all WAVs (200,000,000 bytes), used for bytes processed.
  std::uint64_t bytes = 0;
};

const ExportFixture& export_fixture() {
  // Built once on first use, which writes all 40 WAVs. Every later call shares the same project
  // and files.
  static const ExportFixture fixture = [] {
    ExportFixture f;
    korvanel::project::Project& p = f.project;
    p.model.name = "Benchmark";
    p.model.bpm = 120.0f;
    korvanel::project::Arrangement arrangement;
    arrangement.id = "arr-main";
    for (int i = 0; i < kWavFiles; ++i) {
      // The file names contain a space, for example "take 0.wav".
      const fs::path wav = bench_root() / "audio-in" / ("take " + std::to_string(i) + ".wav");
      fs::create_directories(wav.parent_path());
      write_wav(wav, i);
      f.wavs.push_back(wav);
      f.bytes += fs::file_size(wav);
      korvanel::project::AudioTrack track;
      track.id = "t" + std::to_string(i);
      track.name = "Track " + std::to_string(i);
      track.color = "#4f8cff";
      p.model.tracks.emplace_back(track);
      // Each track gets one 32-beat audio clip, filed under the track's id, that refers to its WAV
      // by absolute path.
      korvanel::project::ArrangementClipsForTrack clips;
      clips.track_id = track.id;
      korvanel::project::AudioClip clip;
      clip.id = "c" + std::to_string(i);
      clip.length_beats = 32.0;
      clip.audio_file = {"absolute", wav.string(), std::nullopt};
      clips.audio_clips.push_back(clip);
      arrangement.clips_by_track.emplace_back(clips);
    }
    p.model.arrangements.push_back(arrangement);
    p.model.active_arrangement_id = "arr-main";
    return f;
  }();
  return fixture;
}

// Takes `argv` by value because the spawn API needs mutable `char*` pointers into the strings.
// Stdout goes to /dev/null, while stderr still shows. The child runs in `cwd`. The function
// returns true only when the child exits normally with status 0.
bool run_quietly(std::vector<std::string> argv, const fs::path& cwd) {
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // A non-portable extension of the POSIX spawn API, offered by glibc and macOS.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DawprojectExport_korvanel(benchmark::State& state) {
  const ExportFixture& f = export_fixture();
  const fs::path target = bench_root() / "out" / "bench.dawproject";
  for (auto _ : state) {
    // Every iteration writes the same target again.
    auto warnings = korvanel::dawproject::export_dawproject_job(target, f.project, {});
    if (!warnings) {
      state.SkipWithError(warnings.error().c_str());
      return;
    }
  }
  // Bytes processed count the WAV input, not the package written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWavFiles));
  // The size of the package from the last iteration.
  state.counters["package_MB"] = static_cast<double>(fs::file_size(target)) / 1e6;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_DawprojectExport_korvanel)
    ->Name("BM_DawprojectExport/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// zip -6 over the package's own files laid out as the package holds them (audio as hard
// links, so staging costs nothing): the same deflate work plus reading and writing.
void BM_DawprojectExport_zip(benchmark::State& state) {
  const ExportFixture& f = export_fixture();
  const fs::path stage = bench_root() / "stage";
  // Clears the stage first, because `create_hard_link` fails when the link already exists from an
  // earlier run.
  fs::remove_all(stage);
  fs::create_directories(stage / "audio");
  const fs::path package = bench_root() / "out" / "bench.dawproject";
  // Takes project.xml and metadata.xml from a real export, reusing the package if the korvanel
  // export already wrote one.
  if (!fs::exists(package)) {
    if (!korvanel::dawproject::export_dawproject_job(package, f.project, {})) {
      state.SkipWithError("export failed");
      return;
    }
  }
  // `-X` drops extra file attributes and `-D` adds no directory entries. The archive path comes
  // before the entries to add.
  std::vector<std::string> argv{"zip",         "-6",          "-q",
                                "-X",          "-D",          (bench_root() / "zip.zip").string(),
                                "project.xml", "metadata.xml"};
  // Extracts only the two XML entries into the stage.
  if (!run_quietly({"unzip", "-q", "-o", package.string(), "project.xml", "metadata.xml"}, stage)) {
    state.SkipWithError("unzip failed");
    return;
  }
  for (const fs::path& wav : f.wavs) {
    // Gives each WAV the entry name the export would give it, from its SHA-256 and path. The
    // archive therefore holds the same names.
    const std::string name = korvanel::dawproject::dawproject_audio_entry_name(
        daw::sha256_file_hex(wav).value(), wav.string());
    fs::create_hard_link(wav, stage / name);
    argv.push_back(name);
  }
  for (auto _ : state) {
    // Removing the old archive makes zip build a fresh one instead of updating the existing
    // archive.
    fs::remove(bench_root() / "zip.zip");
    if (!run_quietly(argv, stage)) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWavFiles));
  state.counters["package_MB"] = static_cast<double>(fs::file_size(bench_root() / "zip.zip")) / 1e6;
}
BENCHMARK(BM_DawprojectExport_zip)
    ->Name("BM_DawprojectExport/zip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Tracks of clips of notes with short attributes, as many as fit under the input limit.
const std::string& document() {
  // Built once. The reserve covers the whole document, so appending never reallocates.
  static const std::string doc = [] {
    std::string out;
    out.reserve(korvanel::dawproject::kDawprojectXmlMaxInputBytes);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Project version=\"1.0\">"
        "<Application name=\"Korvanel\" version=\"0.2.4\"/><Structure>";
    const std::string tail = "</Structure></Project>";
    // Each track is about 19 bytes × 1000 notes plus its wrappers, under 20 KB. Stopping 32 KiB
    // short of the limit therefore keeps the last track and the tail within the input limit.
    const std::size_t limit = korvanel::dawproject::kDawprojectXmlMaxInputBytes - 32 * 1024;
    for (int track = 0; out.size() < limit; ++track) {
      out += "<Track contentType=\"notes\" id=\"track-" + std::to_string(track) +
             "\" name=\"Track " + std::to_string(track) + "\"><Clip time=\"0\" duration=\"64\">";
      // Each track adds 1,002 elements: the Track, the Clip and 1000 N elements.
      for (int n = 0; n < 1000; ++n) {
        out += "<N k=\"";
        // Keys cycle through 36..83.
        out += std::to_string(36 + n % 48);
        out += "\" t=\"";
        out += std::to_string(n);
        out += "\"/>";
      }
      out += "</Clip></Track>";
    }
    return out + tail;
  }();
  return doc;
}

// Counts `e` and all its descendants. The document here nests only five levels deep, so recursion
// stays shallow.
std::size_t count_elements(const DawprojectXmlElement& e) {
  std::size_t n = 1;
  for (const DawprojectXmlElement& child : e.children)
    n += count_elements(child);
  return n;
}

void BM_XmlRead_korvanel(benchmark::State& state) {
  const std::string& doc = document();
  std::size_t elements = 0;
  // One untimed read first: the first touch of fresh pages is very slow on these machines.
  benchmark::DoNotOptimize(korvanel::dawproject::read_dawproject_xml(doc));
  for (auto _ : state) {
    auto root = korvanel::dawproject::read_dawproject_xml(doc);
    if (!root) {
      state.SkipWithError(root.error().c_str());
      return;
    }
    // The count runs inside the timed loop, so its traversal is part of each iteration's time.
    elements = count_elements(*root);
    benchmark::DoNotOptimize(root);
  }
  // One more read, untimed, for the heap it takes: at its worst and what the tree keeps.
  korvanel::bench::reset_heap_peak();
  const auto measured = korvanel::dawproject::read_dawproject_xml(doc);
  const double kept = static_cast<double>(korvanel::bench::heap_kept_bytes());
  const double peak = static_cast<double>(korvanel::bench::heap_peak_bytes());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements));
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["heap_peak_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["tree_MiB"] = kept / (1024.0 * 1024.0);
  // Peak heap per byte of input XML.
  state.counters["heap_peak_per_doc"] = peak / static_cast<double>(doc.size());
}
BENCHMARK(BM_XmlRead_korvanel)->Name("BM_XmlRead/korvanel")->Unit(benchmark::kMillisecond);

struct ExpatCounts {
  // Filled through the parser's user-data pointer by the captureless callbacks below.
  std::size_t elements = 0;
  std::size_t text_bytes = 0;
};

void BM_XmlRead_expat(benchmark::State& state) {
  const std::string& doc = document();
  ExpatCounts counts;
  for (auto _ : state) {
    counts = {};
    // A new parser every iteration, so its creation and teardown are timed too.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) {
          ++static_cast<ExpatCounts*>(data)->elements;
        },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int length) {
      static_cast<ExpatCounts*>(data)->text_bytes += static_cast<std::size_t>(length);
    });
    // The whole document is parsed in one final call. Its size (under 16 MiB) fits in `int`.
    const auto status = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
    // Freed before the status check, so the parser is released on failure as well.
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) {
      state.SkipWithError("expat refused the document");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // Element counts come from the last iteration, as each one resets `counts`.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * counts.elements));
}
BENCHMARK(BM_XmlRead_expat)->Name("BM_XmlRead/expat")->Unit(benchmark::kMillisecond);

void BM_XmlWrite_korvanel(benchmark::State& state) {
  // The tree is read once, untimed, so only writing is measured.
  const auto root = korvanel::dawproject::read_dawproject_xml(document());
  if (!root) {
    state.SkipWithError(root.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = korvanel::dawproject::write_dawproject_xml(*root);
    // The size of the last write's output, used for bytes processed.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count_elements(*root)));
}
BENCHMARK(BM_XmlWrite_korvanel)->Name("BM_XmlWrite/korvanel")->Unit(benchmark::kMillisecond);


// Import: a package of 40 WAV entries and a large project.xml (an audio track per file and a
// MIDI track of many notes), about 60 MB unpacked, written once with libzip.
constexpr int kImportWavs = 40;
// 40 × 1,400,000 = 56 MB of audio, plus the XML.
constexpr std::uint32_t kImportWavBytes = 1'400'000;
constexpr int kImportNotes = 60'000;

struct ImportFixture {
  fs::path package;
  std::uint64_t bytes = 0;  // unpacked
};

// Audio track i refers to "audio/take-i.wav", the name its bytes get in the package below. The
// notes track holds kImportNotes notes at beats n + 0.25.
std::string import_project_xml() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Project version=\"1.0\">"
      "<Application name=\"Bench\" version=\"1\"/><Transport><Tempo value=\"120\"/></Transport><Structure>";
  for (int i = 0; i < kImportWavs; ++i) {
    xml += "<Track contentType=\"audio\" id=\"a" + std::to_string(i) + "\" name=\"Take " + std::to_string(i) +
           "\"><Channel role=\"regular\"><Volume unit=\"linear\" value=\"0.8\"/><Pan unit=\"normalized\" "
           "value=\"0.5\"/></Channel></Track>";
  }
  xml += "<Track contentType=\"notes\" id=\"m\" name=\"Notes\"/></Structure><Arrangement><Lanes timeUnit=\"beats\">";
  for (int i = 0; i < kImportWavs; ++i) {
    xml += "<Lanes track=\"a" + std::to_string(i) + "\"><Clips><Clip time=\"0\" duration=\"32\"><Clips><Clip "
           "contentTimeUnit=\"seconds\" playStart=\"0\" time=\"0\"><Audio sampleRate=\"48000\" channels=\"2\">"
           "<File path=\"audio/take-" + std::to_string(i) + ".wav\"/></Audio></Clip></Clips></Clip></Clips></Lanes>";
  }
  xml += "<Lanes track=\"m\"><Clips><Clip time=\"0\" duration=\"100000\"><Notes>";
  for (int n = 0; n < kImportNotes; ++n) {
    xml += "<Note time=\"" + std::to_string(n) + ".25\" duration=\"0.5\" channel=\"0\" key=\"" +
           std::to_string(36 + n % 48) + "\" vel=\"0.7874\"/>";
  }
  return xml + "</Notes></Clip></Clips></Lanes></Lanes></Arrangement></Project>";
}

// Built once on first use. All the WAVs are written through one scratch file, overwritten each
// pass, and only its first kImportWavBytes are kept.
const ImportFixture& import_fixture() {
  static const ImportFixture fixture = [] {
    ImportFixture f;
    f.package = bench_root() / "import" / "bench-import.dawproject";
    fs::create_directories(f.package.parent_path());
    std::vector<std::string> contents;
    contents.push_back(import_project_xml());
    for (int i = 0; i < kImportWavs; ++i) {
      const fs::path wav = bench_root() / "import" / "take.wav";
      write_wav(wav, i);
      // The buffers stay in `contents` until `zip_close`, because `zip_source_buffer` with freep 0
      // neither copies nor frees them. libzip reads them only when the archive is written.
      std::string bytes(kImportWavBytes, '\0');
      std::ifstream(wav, std::ios::binary).read(bytes.data(), kImportWavBytes);
      contents.push_back(std::move(bytes));
    }
    int error = 0;
    zip_t* archive = zip_open(f.package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      // Entry 0 is project.xml. Entry i is audio/take-(i−1).wav, matching the paths in the XML.
      const std::string name = i == 0 ? "project.xml" : "audio/take-" + std::to_string(i - 1) + ".wav";
      zip_source_t* source = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
      zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      f.bytes += contents[i].size();
    }
    // Writes the archive to disk. Entries use libzip's default compression.
    zip_close(archive);
    return f;
  }();
  return fixture;
}

void BM_DawprojectImport_korvanel(benchmark::State& state) {
  const ImportFixture& f = import_fixture();
  const fs::path audio = bench_root() / "import-audio";
  for (auto _ : state) {
    // Every iteration imports into the same folder.
    auto result = korvanel::dawproject::import_dawproject_job(f.package, audio);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    // The folder is emptied outside the timing, so each import starts with no audio files present.
    state.PauseTiming();
    fs::remove_all(audio);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  // Items are the package's 41 entries: the 40 WAVs and project.xml.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kImportWavs + 1)));
  state.counters["package_MB"] = static_cast<double>(fs::file_size(f.package)) / 1e6;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_DawprojectImport_korvanel)
    ->Name("BM_DawprojectImport/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)  // the first runs touch fresh pages and are several times slower
    ->UseRealTime();

// unzip into a fresh folder: the same decompression and writes, none of the checks or mapping.
void BM_DawprojectImport_unzip(benchmark::State& state) {
  const ImportFixture& f = import_fixture();
  const fs::path out = bench_root() / "import-unzip";
  for (auto _ : state) {
    // `-o` overwrites without asking. The folder is removed untimed below, so each extraction
    // writes into a fresh one.
    if (!run_quietly({"unzip", "-q", "-o", f.package.string(), "-d", out.string()}, bench_root())) {
      state.SkipWithError("unzip failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kImportWavs + 1)));
}
BENCHMARK(BM_DawprojectImport_unzip)
    ->Name("BM_DawprojectImport/unzip")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)  // the first runs touch fresh pages and are several times slower
    ->UseRealTime();

}  // namespace

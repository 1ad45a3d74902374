// Offline mixdown of 32 stems of 60 s at 48 kHz, each on its own audio track at unity gain,
// into one float WAV, against sox and ecasound mixing the same 32 files into a WAV file.
// Stem export of 16 such tracks, each through two instances of our VST3 test gain effect in
// the real host, against 16 sox gain conversions of the same files (the least work of
// writing 16 stems). Items are output frames; "x_realtime" is seconds of audio rendered per
// second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/project/project.h"
#include "daw/core/base64.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/runtime/mixdown/offline_render.h"
#include "korvanel/runtime/mixdown/stem_export.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using korvanel::runtime::mixdown::MixdownRenderOptions;
using korvanel::runtime::mixdown::OfflineRenderRequest;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kStems = 32;
constexpr std::uint64_t kFrames = 60ull * kRate;
// Must agree with project.bpm set in stems(): at 120 bpm a beat lasts 0.5 s, so 120 beats is the
// 60 s each stem file holds and every clip ends where its audio ends.
constexpr double kBeats = 120.0;  // 60 s at 120 bpm

// The generated fixture that every benchmark shares: the folder, both file lists in stem order,
// and a project with one audio track and one clip per stem.
struct Stems {
  fs::path folder;
  std::vector<fs::path> files;
  std::vector<fs::path> plain_files;  // the same samples behind a plain float header
  korvanel::project::ProjectModel project;
};

const Stems& stems() {
  // The lambda runs once, on the first call, as a function-local static, and every later benchmark
  // reuses its files and project. The process id in the folder name keeps runs from colliding, and
  // Cleanup rebuilds the same path to delete it.
  static const Stems made = [] {
    Stems s;
    s.folder = fs::temp_directory_path() / ("korvanel_mixdown_bench_" + std::to_string(::getpid()));
    fs::create_directories(s.folder);
    s.project.name = "Bench";
    s.project.bpm = 120.0f;
    korvanel::project::Arrangement arrangement;
    arrangement.id = "arr-main";
    // One interleaved stereo buffer serves every stem, and each pass overwrites all 2 * kFrames
    // samples.
    std::vector<float> samples(2 * kFrames);
    for (std::size_t stem = 0; stem < kStems; ++stem) {
      // Each stem's phase step grows by 0.002 rad per sample, from 0.01 for stem 0 to 0.072 for
      // stem 31. At amplitude 0.02 each, 32 stems sum to at most 0.64. The right channel is the
      // negated left.
      const double pitch = 0.01 + 0.002 * static_cast<double>(stem);
      for (std::uint64_t i = 0; i < kFrames; ++i) {
        const auto value = static_cast<float>(0.02 * std::sin(pitch * static_cast<double>(i)));
        samples[2 * i] = value;
        samples[2 * i + 1] = -value;
      }
      const fs::path file = s.folder / ("stem" + std::to_string(stem) + ".wav");
      (void)daw::audio_graph::write_float_wav_file(file, 2, kRate, samples);
      s.files.push_back(file);
      // ecasound reads plain IEEE-float headers only; sox writes one for it.
      const fs::path plain = s.folder / ("plain" + std::to_string(stem) + ".wav");
      (void)korvanel::testing::run_tool({"sox", file.string(), "-e", "floating-point", "-b", "32",
                                         "-t", "wavpcm", plain.string()});
      s.plain_files.push_back(plain);

      korvanel::project::AudioTrack track;
      track.id = "t" + std::to_string(stem);
      track.name = track.id;
      s.project.tracks.emplace_back(track);
      korvanel::project::ArrangementClipsForTrack entry;
      entry.track_id = track.id;
      korvanel::project::AudioClip clip;
      clip.id = "c" + std::to_string(stem);
      clip.length_beats = kBeats;
      // Each clip points at its stem by absolute path, and the render requests below pass
      // default-constructed MixdownAudioFolders.
      clip.audio_file.source = "absolute";
      clip.audio_file.path = file.string();
      entry.audio_clips.push_back(clip);
      // Clips are grouped per track by track_id, one entry per track, in the same order as
      // project.tracks.
      arrangement.clips_by_track.emplace_back(std::move(entry));
    }
    s.project.arrangements.push_back(std::move(arrangement));
    s.project.active_arrangement_id = "arr-main";
    return s;
  }();
  return made;
}

void report(benchmark::State& state) {
  // Each iteration counts kFrames = 2,880,000 frames. x_realtime adds 60 s of audio per iteration,
  // and kIsRate divides by elapsed time, which is wall time here because of UseRealTime. For
  // example, 10 iterations in 2 s give 300.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kFrames) / kRate,
      benchmark::Counter::kIsRate);
}

void BM_Mixdown32x60_korvanel(benchmark::State& state) {
  const Stems& s = stems();
  // The cache outlives every render in this function, so only the untimed first render decodes.
  // The lambda below captures it by reference, so it must stay alive as long as the request does.
  korvanel::audio::cache::PcmCache cache(1ull << 31);
  const korvanel::runtime::mixdown::MixdownAudioFolders folders;
  // Nothing ever sets this flag, so every render runs to completion.
  const std::atomic<bool> cancel{false};
  MixdownRenderOptions options;
  // With no tail and no warm-up, report()'s count of exactly kFrames per render is the only audio
  // accounted for.
  options.tail_seconds = 0.0;
  options.warmup_seconds = 0.0;
  const OfflineRenderRequest request{
      s.project,
      nullptr,
      folders,
      kRate,
      options,
      s.folder / "korvanel.wav",
      cancel,
      {},
      false,
      [&cache](const korvanel::project::AudioFileRef& ref,
               const korvanel::runtime::mixdown::MixdownAudioFolders& dirs, std::uint32_t rate) {
        return korvanel::audio::media::load_audio_ref_pcm(cache, ref, dirs, rate, true);
      }};
  // The first render decodes the stems into the cache, as an earlier playback would have.
  if (!korvanel::runtime::mixdown::render_offline_mix(request)) {
    state.SkipWithError("render failed");
    return;
  }
  // Each timed render overwrites the same korvanel.wav.
  for (auto _ : state) {
    auto outcome = korvanel::runtime::mixdown::render_offline_mix(request);
    if (!outcome) {
      // The loop breaks rather than returns, so report() still runs on the iterations completed.
      state.SkipWithError(outcome.error().c_str());
      break;
    }
  }
  report(state);
}
BENCHMARK(BM_Mixdown32x60_korvanel)->Name("BM_Mixdown32x60/korvanel")->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration launches the external tool, so process start-up and file reading are part of the
// measured time.
void run_reference(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const auto out = korvanel::testing::run_tool(argv);
    if (out.exit_code != 0) {
      state.SkipWithError(out.output.c_str());
      break;
    }
  }
  report(state);
}

void BM_Mixdown32x60_sox(benchmark::State& state) {
  const Stems& s = stems();
  std::vector<std::string> argv = {"sox", "-m"};
  // sox applies an option to the file that follows it, so each input gets its own -v before its
  // path.
  for (const fs::path& file : s.files) argv.insert(argv.end(), {"-v", "0.707107", file.string()});
  argv.insert(argv.end(), {"-e", "floating-point", "-b", "32", (s.folder / "sox.wav").string()});
  run_reference(state, argv);
}
BENCHMARK(BM_Mixdown32x60_sox)->Name("BM_Mixdown32x60/sox")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mixdown32x60_ecasound(benchmark::State& state) {
  const Stems& s = stems();
  // Chains are numbered 1 to 32, each with one input. mixmode sum adds them, and -a:all below
  // attaches the single output to every chain.
  std::vector<std::string> argv = {"ecasound", "-q", "-z:mixmode,sum"};
  for (std::size_t i = 0; i < s.plain_files.size(); ++i) {
    argv.push_back("-a:" + std::to_string(i + 1));
    argv.push_back("-i:" + s.plain_files[i].string());
  }
  argv.insert(argv.end(), {"-a:all", "-f:f32_le,2,48000", "-o:" + (s.folder / "ecasound.wav").string()});
  run_reference(state, argv);
}
BENCHMARK(BM_Mixdown32x60_ecasound)->Name("BM_Mixdown32x60/ecasound")->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kStemTracks = 16;

void report_stems(benchmark::State& state) {
  // 16 * 2,880,000 = 46,080,000 frames per iteration, or 960 s of audio.
  const std::uint64_t frames = kStemTracks * kFrames;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(frames) / kRate,
      benchmark::Counter::kIsRate);
}

// The gain effect's state: the gain as a little-endian double.
std::string gain_state(double gain) {
  // The double's 8 bytes are copied as they sit in memory and then base64-encoded as the plug-in
  // slot's state.
  std::vector<std::uint8_t> bytes(sizeof(gain));
  std::memcpy(bytes.data(), &gain, sizeof(gain));
  return daw::base64_encode(bytes);
}

// The first 16 stems, each on its own track through two gain effects of 0.5.
korvanel::project::ProjectModel stem_project(const daw::plugin::PluginIdentifier& gain) {
  // The project is a copy, so the shared fixture stays untouched. resize keeps tracks t0 to t15.
  korvanel::project::ProjectModel project = stems().project;
  project.tracks.resize(kStemTracks);
  for (korvanel::project::Track& variant : project.tracks) {
    // std::get throws if the variant holds another track type. stems() only ever adds AudioTrack.
    auto& track = std::get<korvanel::project::AudioTrack>(variant);
    for (const char* id : {"g1", "g2"}) {
      korvanel::project::TrackPlugin slot;
      // Slot ids such as "t3g1" and "t3g2" are unique within the project.
      slot.id = track.id + id;
      slot.identifier = gain;
      // Two 0.5 gains in series give 0.25, the same factor BM_StemExport16_sox passes to vol.
      slot.state_base64 = gain_state(0.5);
      track.effects.push_back(slot);
    }
  }
  return project;
}

void BM_StemExport16_korvanel(benchmark::State& state) {
  // A missing bundle or one with no classes skips the benchmark. Only the first class found is
  // used.
  auto classes = daw::vst3::scan_vst3_bundle(fs::path(KORVANEL_TEST_VST3_DIR) / "KvlGainEffect.vst3");
  if (!classes || classes->empty()) {
    state.SkipWithError("the test gain bundle is missing: build korvanel_test_vst3_bundles");
    return;
  }
  const korvanel::project::ProjectModel project = stem_project(classes->front().identifier);
  const fs::path folder = stems().folder / "stems-korvanel";
  korvanel::audio::cache::PcmCache cache(1ull << 31);
  const korvanel::runtime::mixdown::MixdownAudioFolders folders;
  const std::atomic<bool> cancel{false};
  MixdownRenderOptions options;
  options.tail_seconds = 0.0;
  // As the command asks; tracks of audio clips and effects need none.
  options.warmup_seconds = 1.5;
  // One host instance is shared by the warm-up export and every timed export.
  const korvanel::runtime::mixdown::StemExportRequest request{
      project,
      std::make_shared<daw::vst3::Vst3Host>(),
      folders,
      kRate,
      options,
      folder,
      cancel,
      {},
      [&cache](const korvanel::project::AudioFileRef& ref,
               const korvanel::runtime::mixdown::MixdownAudioFolders& dirs, std::uint32_t rate) {
        return korvanel::audio::media::load_audio_ref_pcm(cache, ref, dirs, rate, true);
      }};
  // The first export decodes the files into the cache and loads the plug-in module.
  if (auto first = korvanel::runtime::mixdown::render_stems(request); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto outcome = korvanel::runtime::mixdown::render_stems(request);
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
  }
  report_stems(state);
}
BENCHMARK(BM_StemExport16_korvanel)->Name("BM_StemExport16/korvanel")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StemExport16_sox(benchmark::State& state) {
  const Stems& s = stems();
  const fs::path folder = s.folder / "stems-sox";
  // The output folder is created up front, before any sox run writes into it.
  fs::create_directories(folder);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kStemTracks; ++i) {
      const auto out = korvanel::testing::run_tool(
          {"sox", s.files[i].string(), "-e", "floating-point", "-b", "32",
           (folder / ("stem" + std::to_string(i) + ".wav")).string(), "vol", "0.25"});
      if (out.exit_code != 0) {
        state.SkipWithError(out.output.c_str());
        // return leaves both loops at once, so report_stems is skipped on a failure here.
        return;
      }
    }
  }
  report_stems(state);
}
BENCHMARK(BM_StemExport16_sox)->Name("BM_StemExport16/sox")->Unit(benchmark::kMillisecond)->UseRealTime();

// The stems are removed when the program ends.
struct Cleanup {
  // This runs at static destruction, after all benchmarks. The error_code overload keeps a failed
  // removal from throwing during shutdown.
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("korvanel_mixdown_bench_" + std::to_string(::getpid())),
                   ignored);
  }
} cleanup;

}  // namespace

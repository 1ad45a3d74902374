// Offline mixdown of 32 stems of 60 s at 48 kHz, each on its own audio track at unity gain,
// into one float WAV, against sox and ecasound mixing the same 32 files into a WAV file.
// Items are output frames; "x_realtime" is seconds of audio rendered per second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/mixdown/offline_render.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using korvanel::runtime::mixdown::MixdownRenderOptions;
using korvanel::runtime::mixdown::OfflineRenderRequest;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kStems = 32;
constexpr std::uint64_t kFrames = 60ull * kRate;
constexpr double kBeats = 120.0;  // 60 s at 120 bpm

struct Stems {
  fs::path folder;
  std::vector<fs::path> files;
  std::vector<fs::path> plain_files;  // the same samples behind a plain float header
  korvanel::project::ProjectModel project;
};

const Stems& stems() {
  static const Stems made = [] {
    Stems s;
    s.folder = fs::temp_directory_path() / ("korvanel_mixdown_bench_" + std::to_string(::getpid()));
    fs::create_directories(s.folder);
    s.project.name = "Bench";
    s.project.bpm = 120.0f;
    korvanel::project::Arrangement arrangement;
    arrangement.id = "arr-main";
    std::vector<float> samples(2 * kFrames);
    for (std::size_t stem = 0; stem < kStems; ++stem) {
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
      clip.audio_file.source = "absolute";
      clip.audio_file.path = file.string();
      entry.audio_clips.push_back(clip);
      arrangement.clips_by_track.emplace_back(std::move(entry));
    }
    s.project.arrangements.push_back(std::move(arrangement));
    s.project.active_arrangement_id = "arr-main";
    return s;
  }();
  return made;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kFrames) / kRate,
      benchmark::Counter::kIsRate);
}

void BM_Mixdown32x60_korvanel(benchmark::State& state) {
  const Stems& s = stems();
  korvanel::audio::cache::PcmCache cache(1ull << 31);
  const korvanel::runtime::mixdown::MixdownAudioFolders folders;
  const std::atomic<bool> cancel{false};
  MixdownRenderOptions options;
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
  for (auto _ : state) {
    auto outcome = korvanel::runtime::mixdown::render_offline_mix(request);
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
  }
  report(state);
}
BENCHMARK(BM_Mixdown32x60_korvanel)->Name("BM_Mixdown32x60/korvanel")->Unit(benchmark::kMillisecond)->UseRealTime();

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
  for (const fs::path& file : s.files) argv.insert(argv.end(), {"-v", "0.707107", file.string()});
  argv.insert(argv.end(), {"-e", "floating-point", "-b", "32", (s.folder / "sox.wav").string()});
  run_reference(state, argv);
}
BENCHMARK(BM_Mixdown32x60_sox)->Name("BM_Mixdown32x60/sox")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mixdown32x60_ecasound(benchmark::State& state) {
  const Stems& s = stems();
  std::vector<std::string> argv = {"ecasound", "-q", "-z:mixmode,sum"};
  for (std::size_t i = 0; i < s.plain_files.size(); ++i) {
    argv.push_back("-a:" + std::to_string(i + 1));
    argv.push_back("-i:" + s.plain_files[i].string());
  }
  argv.insert(argv.end(), {"-a:all", "-f:f32_le,2,48000", "-o:" + (s.folder / "ecasound.wav").string()});
  run_reference(state, argv);
}
BENCHMARK(BM_Mixdown32x60_ecasound)->Name("BM_Mixdown32x60/ecasound")->Unit(benchmark::kMillisecond)->UseRealTime();

// The stems are removed when the program ends.
struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("korvanel_mixdown_bench_" + std::to_string(::getpid())),
                   ignored);
  }
} cleanup;

}  // namespace

// Clip analysis over a decoded file: waveform peaks, transients and tempo of ten minutes of
// 44.1 kHz stereo already in memory, each against the least work any method of its kind must
// do; the streamed file hash against sha256sum; the float WAV writer against plain fwrite.
// File and process work is timed by the wall clock (the child's and the kernel's time is
// not the benchmark thread's CPU time).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/sha256.h"
#include "korvanel/audio/analysis/tempo.h"
#include "korvanel/audio/analysis/transients.h"
#include "korvanel/audio/media/clip_audio_region.h"
#include "scratch_folder.h"

extern char** environ;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kFrames = 10ull * 60 * kRate;
constexpr std::uint32_t kBuckets = 4096;

// A drum-like loop: a decaying noise burst on every beat at 126 BPM, accents every fourth,
// over quiet noise; built once and touched before any timing.
const std::vector<float>& loop_buffer() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(2 * kFrames);
    std::mt19937 random(42);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 * kRate / 126.0;
    for (std::uint64_t f = 0; f < kFrames; ++f) {
      const double position = std::fmod(static_cast<double>(f), beat);
      const auto index = static_cast<std::uint64_t>(static_cast<double>(f) / beat);
      const double level = (index % 4 == 0 ? 0.9 : 0.5) * std::exp(-position / 900.0);
      out[2 * f] = static_cast<float>(level) * noise(random) + 0.01f * noise(random);
      out[2 * f + 1] = static_cast<float>(level) * noise(random) + 0.01f * noise(random);
    }
    return out;
  }();
  return samples;
}

void BM_Peaks_korvanel(benchmark::State& state) {
  const auto& samples = loop_buffer();
  for (auto _ : state) {
    auto peaks = korvanel::audio::media::peak_buckets(samples, 0, kFrames, kBuckets);
    benchmark::DoNotOptimize(peaks.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

// The limit: minimum and maximum of every sample of each bucket, nothing else.
void BM_Peaks_handloop(benchmark::State& state) {
  const auto& samples = loop_buffer();
  for (auto _ : state) {
    std::vector<float> peaks(2 * kBuckets);
    const std::uint64_t width = kFrames / kBuckets;
    for (std::uint32_t b = 0; b < kBuckets; ++b) {
      const std::uint64_t end = b + 1 == kBuckets ? kFrames : (b + 1) * width;
      float low = 0.0f;
      float high = 0.0f;
      for (std::uint64_t i = 2 * b * width; i < 2 * end; ++i) {
        low = samples[i] < low ? samples[i] : low;
        high = samples[i] > high ? samples[i] : high;
      }
      peaks[2 * b] = low;
      peaks[2 * b + 1] = high;
    }
    benchmark::DoNotOptimize(peaks.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

void BM_Transients_korvanel(benchmark::State& state) {
  const auto& samples = loop_buffer();
  for (auto _ : state) {
    auto analysis = korvanel::audio::analysis::analyze_transients(samples, kRate, 0.5, 8192);
    benchmark::DoNotOptimize(analysis.transient_frames.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

void BM_Tempo_korvanel(benchmark::State& state) {
  const auto& samples = loop_buffer();
  for (auto _ : state) {
    auto analysis = korvanel::audio::analysis::estimate_tempo(samples, kRate);
    benchmark::DoNotOptimize(analysis.bpm_candidates.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

// The least any onset method does: one pass over every sample, an energy per 5 ms hop.
void BM_OnsetPass_handloop(benchmark::State& state) {
  const auto& samples = loop_buffer();
  const std::uint64_t hop = 220;
  for (auto _ : state) {
    std::vector<float> energies(kFrames / hop);
    for (std::uint64_t h = 0; h < energies.size(); ++h) {
      float energy = 0.0f;
      for (std::uint64_t i = 2 * h * hop; i < 2 * (h + 1) * hop; ++i)
        energy += samples[i] * samples[i];
      energies[h] = energy;
    }
    benchmark::DoNotOptimize(energies.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}

// The loop as a WAV file on disk (about 212 MB), written once and read warm by both hashers.
const std::filesystem::path& hash_file() {
  static const std::filesystem::path path = [] {
    const auto file = korvanel::bench::scratch_folder() / "hash.wav";
    if (!daw::audio_graph::write_float_wav_file(file, 2, kRate, loop_buffer())) std::abort();
    return file;
  }();
  return path;
}

void BM_FileHash_korvanel(benchmark::State& state) {
  const auto& file = hash_file();
  for (auto _ : state) {
    auto digest = daw::sha256_file_hex(file);
    if (!digest) state.SkipWithError(digest.error().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file)));
}

// coreutils' sha256sum on the same file, started and waited for each time.
void BM_FileHash_sha256sum(benchmark::State& state) {
  const auto& file = hash_file();
  const std::string path = file.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("sha256sum"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("sha256sum could not be started");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("sha256sum failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file)));
}

// 60 s of stereo float in blocks of 1024 frames, as a recording or a bounce hands them over,
// each file finished and synced to disk.
constexpr std::uint64_t kWriteFrames = 60ull * kRate;
constexpr std::size_t kBlockSamples = 2048;

std::filesystem::path write_target(const char* name) {
  return korvanel::bench::scratch_folder() / (std::string(name) + ".wav");
}

void BM_WavWrite_korvanel(benchmark::State& state) {
  const std::span<const float> samples(loop_buffer().data(), 2 * kWriteFrames);
  const auto file = write_target("writer");
  for (auto _ : state) {
    auto writer = daw::audio_graph::FloatWavWriter::create(file, 2, kRate);
    if (!writer) {
      state.SkipWithError(writer.error().c_str());
      break;
    }
    for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
      if (!writer->write(samples.subspan(at, std::min(kBlockSamples, samples.size() - at)))) {
        state.SkipWithError("write failed");
      }
    }
    if (!writer->finalize()) state.SkipWithError("finalize failed");
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWriteFrames));
}

// The same bytes through stdio: a header, the blocks, the sizes patched, flushed and synced.
void BM_WavWrite_fwrite(benchmark::State& state) {
  const std::span<const float> samples(loop_buffer().data(), 2 * kWriteFrames);
  const auto file = write_target("fwrite");
  const auto header = daw::audio_graph::float_wav_header(2, kRate, 0);
  for (auto _ : state) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), out);
    for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
      std::fwrite(samples.data() + at, sizeof(float), std::min(kBlockSamples, samples.size() - at),
                  out);
    }
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
    const auto final_header = daw::audio_graph::float_wav_header(2, kRate, data_bytes);
    std::fseek(out, 4, SEEK_SET);
    std::fwrite(&final_header[4], 1, 4, out);
    std::fseek(out, 64, SEEK_SET);
    std::fwrite(&final_header[64], 1, 4, out);
    std::fflush(out);
    ::fdatasync(::fileno(out));
    std::fclose(out);
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWriteFrames));
}

}  // namespace

BENCHMARK(BM_Peaks_korvanel)->Name("BM_Peaks/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peaks_handloop)->Name("BM_Peaks/handloop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transients_korvanel)->Name("BM_Transients/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tempo_korvanel)->Name("BM_Tempo/korvanel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetPass_handloop)->Name("BM_OnsetPass/handloop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileHash_korvanel)
    ->Name("BM_FileHash/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FileHash_sha256sum)
    ->Name("BM_FileHash/sha256sum")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WavWrite_korvanel)
    ->Name("BM_WavWrite/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WavWrite_fwrite)
    ->Name("BM_WavWrite/fwrite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

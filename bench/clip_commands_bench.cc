// Waveform peaks of a ten-minute stereo float WAV: compute_audio_peaks through the dispatcher
// and the whole command table, with the decoded-audio cache cold, against decoding the same
// file into the cache alone (the limit: peaks add one pass over samples already in memory).
// The file's modification time moves before each run, so every run decodes it again.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_app.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "korvanel/audio/cache/audio_pcm_cache.h"
#include "korvanel/interface/command_table/command_table.h"
#include "korvanel/interface/dispatch/dispatcher.h"
#include "scratch_folder.h"

namespace {

using korvanel::bench::BenchApp;

namespace fs = std::filesystem;
namespace dispatch = korvanel::interface::dispatch;
using korvanel::audio::cache::PcmCache;

// kFrames is 48000 × 600 = 28,800,000 frames per channel, ten minutes at this rate.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t{kRate} * 600;

const fs::path& ten_minutes() {
  // Written on the first call only, by a function-local static; later calls return the same path.
  // With two channels of 28.8 M float frames, the sample data alone is about 230 MB.
  static const fs::path file = [] {
    const fs::path path = korvanel::bench::scratch_folder() / "ten-minutes.wav";
    std::vector<float> samples(2 * kFrames);
    std::uint32_t noise = 1;
    for (float& sample : samples) {
      // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the same sequence
      // comes out on every run.
      noise = noise * 1664525u + 1013904223u;
      // The top 24 bits divided by 2^24 give a value in [0, 1); subtracting 0.5 centres the noise
      // on zero.
      sample = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
    }
    // A file that cannot be written ends the run, since every benchmark here reads it.
    if (!daw::audio_graph::write_float_wav_file(path, 2, kRate, samples)) std::abort();
    return path;
  }();
  return file;
}

// A new modification time: the cache's key changes, so the next request decodes.
void make_cold() {
  // Each call moves the time further ahead (10 ms, 20 ms, 30 ms … past now), so no two calls give
  // the same time.
  static std::uint64_t step = 0;
  fs::last_write_time(ten_minutes(),
                      fs::file_time_type::clock::now() + std::chrono::milliseconds(10 * ++step));
}

void BM_AudioPeaks_korvanel(benchmark::State& state) {
  // Two threads of each kind for the runtime that runs the command.
  BenchApp app{2, 2};
  const dispatch::CommandDispatcher dispatcher(korvanel::interface::command_table::command_table(),
                                               app);
  const std::string arguments =
      R"({"input":{"absolutePath":")" + ten_minutes().string() + R"(","bucketCount":4000}})";
  // Counted by the responder, possibly on a runtime thread; the loop below waits for it, so each
  // iteration times one request through to its reply.
  std::atomic<std::uint64_t> answers{0};
  std::uint64_t sent = 0;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    // Moving the file's time and parsing the arguments stay out of the timing.
    state.PauseTiming();
    make_cold();
    auto payload = dispatch::Payload::parse(arguments);
    state.ResumeTiming();
    dispatch::Responder responder([&](dispatch::Reply reply) {
      // A rejected reply aborts, so a failing command cannot pass for a fast one.
      if (!reply.resolved()) std::abort();
      reply_bytes += reply.body.size();
      answers.fetch_add(1, std::memory_order_release);
      answers.notify_one();
    });
    dispatcher.handle(
        {"compute_audio_peaks", std::move(payload).value(), "main", std::move(responder)});
    ++sent;
    // Reloads after each wake-up and stops only when the count reaches the number sent.
    for (std::uint64_t seen = answers.load(std::memory_order_acquire); seen != sent;
         seen = answers.load(std::memory_order_acquire)) {
      answers.wait(seen, std::memory_order_acquire);
    }
  }
  benchmark::DoNotOptimize(reply_bytes);
  // Bytes are counted as the whole file size, header included, once per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(ten_minutes())));
}
// Real time, because the work runs on the runtime's threads and not on the benchmark's own thread.
BENCHMARK(BM_AudioPeaks_korvanel)
    ->Name("BM_AudioPeaks/korvanel")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_AudioPeaks_decode_only(benchmark::State& state) {
  const std::string path = ten_minutes().string();
  for (auto _ : state) {
    state.PauseTiming();
    make_cold();
    state.ResumeTiming();
    // A failed decode aborts instead of timing an error path.
    auto decoded = PcmCache::global().get_or_decode(path, std::nullopt);
    if (!decoded) std::abort();
    benchmark::DoNotOptimize(decoded->frame_count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(ten_minutes())));
}
BENCHMARK(BM_AudioPeaks_decode_only)
    ->Name("BM_AudioPeaks/decode_only")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

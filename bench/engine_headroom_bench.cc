// How much the engine carries at a performing musician's setting: 48 kHz, 64-frame periods
// (1.33 ms), over the scene of headroom_scene.h. `korvanel` runs it through the real audio
// callback and mixer; `floor` runs the same clip reads, filters, gains, stretchers, fader and
// send sums as plain loops over buffers assigned beforehand, with no engine around them.
// Both report the mean, 99th percentile and worst callback, in microseconds and as a share
// of the period.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "callback_times.h"
#include "daw/audio_graph/soundtouch_stretcher.h"
#include "headroom_scene.h"
#include "korvanel/runtime/audio_thread.h"
#include "test_plugins.h"

namespace {

using namespace korvanel::runtime;
using namespace korvanel::bench::headroom;
using korvanel::bench::percentile;
using korvanel::bench::thread_cpu_seconds;

constexpr std::int64_t kCallbacks = 20000;  // 26.7 s of audio per run
constexpr double kPeriodSeconds = static_cast<double>(kFrames) / kRate;

// Times every callback of the run; `callback(position)` renders the period at `position`.
template <typename Callback>
void time_callbacks(benchmark::State& state, Callback&& callback) {
  // Warm-up: every buffer touched, every stretcher past its start.
  for (std::uint64_t p = 0; p < std::uint64_t{kRate}; p += kFrames) callback(p);
  std::vector<double> walls;
  std::vector<double> cpus;
  walls.reserve(static_cast<std::size_t>(kCallbacks));
  cpus.reserve(static_cast<std::size_t>(kCallbacks));
  std::uint64_t position = kRate;
  for (auto _ : state) {
    if (position >= kSpan) position = 0;
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_cpu_seconds();
    callback(position);
    cpus.push_back(thread_cpu_seconds() - cpu_started);
    walls.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    position += kFrames;
  }
  double total = 0.0;
  double total_cpu = 0.0;
  for (const double wall : walls) total += wall;
  for (const double cpu : cpus) total_cpu += cpu;
  const double n = static_cast<double>(std::max<std::size_t>(1, walls.size()));
  const double mean = total / n;
  const double p99 = percentile(walls, 0.99);
  const double worst = percentile(walls, 1.0);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
  state.counters["mean_us"] = mean * 1e6;
  state.counters["p99_us"] = p99 * 1e6;
  state.counters["worst_us"] = worst * 1e6;
  state.counters["mean_cpu_us"] = total_cpu / n * 1e6;
  state.counters["p99_cpu_us"] = percentile(cpus, 0.99) * 1e6;
  state.counters["worst_cpu_us"] = percentile(cpus, 1.0) * 1e6;
  state.counters["mean_of_period"] = mean / kPeriodSeconds;
  state.counters["p99_of_period"] = p99 / kPeriodSeconds;
  state.counters["worst_of_period"] = worst / kPeriodSeconds;
}

// The callback as the engine runs it, with its helper threads (render_pool_helpers()). With
// `helpers` = 0 they are detached; with `force` the pool takes any number of nodes, so that
// the crossover can be seen below the engine's threshold.
void run_engine(benchmark::State& state, std::size_t tracks, std::size_t warped, bool helpers,
                bool force) {
  const auto pcm = tones();
  auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
  auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
  auto transport = std::make_shared<TransportRecord>();
  AudioThreadState audio(headroom_mixer(pcm, tracks, warped), std::move(command_rx),
                         std::move(reclaim_tx), transport);
  if (!helpers) audio.mixer.set_render_pool(nullptr, 1);
  if (helpers && force) audio.mixer.set_render_pool(audio.render_pool.get(), 1);
  state.counters["helpers"] = helpers ? static_cast<double>(audio.render_pool->helpers()) : 0.0;
  transport->set_state(PlayState::kPlaying);
  std::vector<float> device(kSamples);
  time_callbacks(state, [&](std::uint64_t position) {
    // A jump the way a loop or seek makes one; otherwise the callback advances it.
    if (transport->position.load() != position) transport->position.store(position);
    audio_thread_process(audio, kRate, kFrames, device);
    benchmark::DoNotOptimize(device.data());
  });
  audio.mixer.teardown_effects();
}

void BM_Headroom64_korvanel(benchmark::State& state) {
  run_engine(state, kTracks, kWarped, true, false);
}
BENCHMARK(BM_Headroom64_korvanel)
    ->Name("BM_Headroom64/korvanel")
    ->Iterations(kCallbacks)
    ->Unit(benchmark::kMicrosecond);

// The same scene on the callback's thread alone.
void BM_Headroom64_one_thread(benchmark::State& state) {
  run_engine(state, kTracks, kWarped, false, false);
}
BENCHMARK(BM_Headroom64_one_thread)
    ->Name("BM_Headroom64/korvanel_one_thread")
    ->Iterations(kCallbacks)
    ->Unit(benchmark::kMicrosecond);

// The crossover: smaller scenes (tracks, a warped clip per eight tracks) on one thread (0)
// and with the helpers taking every independent node (1).
void BM_HeadroomCrossover(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  run_engine(state, tracks, tracks / 8, state.range(1) != 0, true);
}
BENCHMARK(BM_HeadroomCrossover)
    ->Name("BM_HeadroomCrossover/korvanel")
    ->ArgsProduct({{2, 4, 8, 16, 32, 64}, {0, 1}})
    ->Iterations(4000)
    ->Unit(benchmark::kMicrosecond);

// The same arithmetic by hand: clip reads, eight filters and gains per track, the stretchers,
// constant-power fader gains, eight send sums per track and the returns into the master.
void BM_Headroom64_floor(benchmark::State& state) {
  const auto pcm = tones();
  const std::size_t strips = kTracks + kWarped;
  std::vector<std::vector<korvanel::testing::BiquadGainKernel>> effects(kTracks);
  for (std::size_t t = 0; t < kTracks; ++t) {
    for (std::size_t e = 0; e < kEffects; ++e) {
      effects[t].emplace_back(centre_of(t, e), kRate, effect_gain(e));
    }
  }
  std::vector<std::unique_ptr<daw::audio_graph::SoundTouchStretcher>> stretchers;
  for (std::size_t w = 0; w < kWarped; ++w) {
    stretchers.push_back(std::make_unique<daw::audio_graph::SoundTouchStretcher>(
        daw::audio_graph::StretchConfig::live(kRate)));
  }
  std::vector<std::array<float, 2>> gains(strips);
  for (std::size_t t = 0; t < strips; ++t) {
    const float volume = std::pow(10.0f, fader_db(t) / 20.0f);
    const float angle = (pan_of(t) + 1.0f) * 0.7853982f;
    gains[t] = {std::cos(angle) * volume, std::sin(angle) * volume};
  }
  constexpr std::size_t kWarpInput = kFrames * 5 / 4;
  std::vector<float> strip(kSamples);
  std::vector<float> warp_input(2 * kWarpInput);
  std::vector<std::vector<float>> returns(kReturns, std::vector<float>(kSamples));
  std::vector<float> master(kSamples);
  std::uint64_t warp_read = 0;
  time_callbacks(state, [&](std::uint64_t position) {
    if (position == 0) warp_read = 0;
    std::fill(master.begin(), master.end(), 0.0f);
    for (auto& bus : returns) std::fill(bus.begin(), bus.end(), 0.0f);
    for (std::size_t t = 0; t < strips; ++t) {
      const auto& samples = *pcm[t % kTones].samples;
      if (t < kTracks) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(2 * position), kSamples,
                    strip.begin());
        for (auto& effect : effects[t]) effect.run(strip.data(), strip.data(), kFrames);
      } else {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(2 * warp_read),
                    warp_input.size(), warp_input.begin());
        stretchers[t - kTracks]->process(warp_input, strip);
      }
      const float left = gains[t][0];
      const float right = gains[t][1];
      for (std::size_t j = 0; j < kFrames; ++j) {
        master[2 * j] += left * strip[2 * j];
        master[2 * j + 1] += right * strip[2 * j + 1];
      }
      for (std::size_t r = 0; r < kReturns; ++r) {
        const float level = send_level(r);
        float* bus = returns[r].data();
        for (std::size_t j = 0; j < kFrames; ++j) {
          bus[2 * j] += level * left * strip[2 * j];
          bus[2 * j + 1] += level * right * strip[2 * j + 1];
        }
      }
    }
    warp_read += kWarpInput;
    for (const auto& bus : returns) {
      for (std::size_t i = 0; i < kSamples; ++i) master[i] += bus[i];
    }
    benchmark::DoNotOptimize(master.data());
  });
}
BENCHMARK(BM_Headroom64_floor)
    ->Name("BM_Headroom64/floor")
    ->Iterations(kCallbacks)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

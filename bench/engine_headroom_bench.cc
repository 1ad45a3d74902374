// How much the engine carries at a performing musician's setting: 48 kHz, 64-frame periods
// (1.33 ms). The scene: 128 audio tracks, each playing a clip through eight effects (a biquad
// and a gain each), 16 warped clips (SoundTouch at 1.25 source frames per output frame) and
// sends from every track into 8 return buses. `korvanel` runs it through the real audio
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
#include <ctime>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/audio_graph/soundtouch_stretcher.h"
#include "daw/core/tempo_map.h"
#include "daw/engine/plugin_effect_chain.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/runtime/audio_thread.h"
#include "test_plugins.h"

namespace {

using namespace korvanel::runtime;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 64;
constexpr std::size_t kSamples = 2 * kFrames;
constexpr std::size_t kTracks = 128;
constexpr std::size_t kEffects = 8;
constexpr std::size_t kWarped = 16;
constexpr std::size_t kReturns = 8;
constexpr std::size_t kTones = 8;
constexpr double kProjectBpm = 120.0;
constexpr double kSourceBpm = 96.0;  // 1.25 source frames per output frame
constexpr double kClipBeats = 20.0;  // 10 s at 120 bpm
constexpr std::uint64_t kSpan = 9 * kRate + kRate / 2;  // played, then back to the start
constexpr std::int64_t kCallbacks = 20000;               // 26.7 s of audio per run
constexpr double kPeriodSeconds = static_cast<double>(kFrames) / kRate;

daw::audio_graph::PcmBuffer tone(std::uint64_t frames, double base_hz) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double value = 0.2 * std::sin(2.0 * std::numbers::pi * base_hz * t) +
                         0.05 * std::sin(2.0 * std::numbers::pi * base_hz * 3.01 * t);
    samples[2 * k] = static_cast<float>(value);
    samples[2 * k + 1] = static_cast<float>(value * 0.9);
  }
  return daw::audio_graph::PcmBuffer::from_samples(std::move(samples), kRate, 2);
}

std::vector<daw::audio_graph::PcmBuffer> tones() {
  std::vector<daw::audio_graph::PcmBuffer> all;
  for (std::size_t i = 0; i < kTones; ++i) {
    all.push_back(tone(std::uint64_t{13} * kRate, 110.0 * (1.0 + 0.13 * static_cast<double>(i))));
  }
  return all;
}

float fader_db(std::size_t track) { return -6.0f - static_cast<float>(track % 5); }
float pan_of(std::size_t track) { return -0.8f + 1.6f * static_cast<float>(track % 17) / 16.0f; }
float send_level(std::size_t target) { return 0.05f + 0.01f * static_cast<float>(target); }
double centre_of(std::size_t track, std::size_t effect) {
  return 200.0 * (1.0 + static_cast<double>(effect)) + 7.0 * static_cast<double>(track);
}
float effect_gain(std::size_t effect) { return effect % 2 == 0 ? 0.95f : 1.04f; }

daw::mixer::SendList sends() {
  daw::mixer::SendList list;
  for (std::size_t r = 0; r < kReturns; ++r) {
    list.push_back({send_level(r), 1.0f, static_cast<std::uint8_t>(r), true});
  }
  return list;
}

// `tracks` effect tracks (nodes 1..tracks) and `warped` warped clips after them, all sending.
daw::mixer::Mixer headroom_mixer(const std::vector<daw::audio_graph::PcmBuffer>& pcm,
                                 std::size_t tracks = kTracks, std::size_t warped_clips = kWarped) {
  daw::mixer::Mixer mixer =
      daw::mixer::Mixer::with_capacity(tracks + warped_clips, daw::audio_graph::track_input_node_id);
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  mixer.replace_from_config(routing, ports, daw::mixer::resolve_output_mapping);
  const daw::TempoMap tempo = daw::TempoMap::constant(kProjectBpm);
  korvanel::project::AudioClipWarp warp;
  warp.mode = korvanel::project::WarpMode::follow;
  warp.source_bpm = kSourceBpm;
  for (std::size_t t = 0; t < tracks + warped_clips; ++t) {
    const bool warped = t >= tracks;
    korvanel::audio::clip::ClipPlayerSetup setup;
    setup.name = "clip-" + std::to_string(t);
    setup.pcm = pcm[t % kTones];
    setup.length_beats = kClipBeats;
    setup.timeline_length = tempo.quarters_to_samples(kClipBeats, kRate);
    setup.source_rate = kRate;
    setup.playback_rate = kRate;
    setup.warp = warped ? &warp : nullptr;
    auto source = korvanel::audio::clip::compile_clip_player(std::move(setup), tempo, false);
    if (warped && source->as_any().as<daw::audio_graph::MappedPcmSource>() == nullptr) {
      std::abort();
    }
    daw::mixer::NodeParts parts = daw::mixer::NodeParts::complete();
    if (!warped) {
      auto chain = std::make_unique<daw::engine::PluginEffectChain>(
          daw::mixer::Mixer::kEffectBlockFrames);
      for (std::size_t e = 0; e < kEffects; ++e) {
        chain->append(std::make_unique<korvanel::testing::BiquadGainEffect>(
            centre_of(t, e), kRate, effect_gain(e)));
      }
      parts.effects = std::move(chain);
    }
    const std::uint64_t node = t + 1;
    (void)mixer.insert_source(node, std::move(source), std::move(parts));
    mixer.set_volume_db_now(node, fader_db(t));
    mixer.set_pan_now(node, pan_of(t));
    (void)mixer.set_track_sends(node, sends());
  }
  mixer.prepare_render_plan();
  return mixer;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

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

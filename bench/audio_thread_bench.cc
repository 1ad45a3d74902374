// The audio callback against the mixer alone on the same block, live warped clips through
// the callback against the period, and command submission against a bare ring push and a
// compiler copy with a plan build.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "callback_times.h"
#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/core/tempo_map.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/project/audio_clip_warp.h"
#include "daw/mixer/render_plan_compiler.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/command_submitter.h"

namespace {

using namespace korvanel::runtime;
using korvanel::bench::percentile;
using korvanel::bench::thread_cpu_seconds;

// One callback block of 512 frames; device and mixer buffers hold kFrames * 2 floats because they
// are interleaved stereo. At 48 kHz this is 512 / 48000 ≈ 10.67 ms, the figure period_us reports
// further down.
constexpr std::size_t kFrames = 512;
// Sources are inserted as node ids 1 to kTracks, and the volume changes cycle over them through 1
// + i % kTracks.
constexpr std::size_t kTracks = 32;

// A source that adds 0.01 to every sample and ignores position and rate. Its own cost is one loop
// of additions, so the callback benchmarks measure mostly the mixer around it.
class Constant final : public daw::MixerSource {
 public:
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += 0.01f;
  }
  std::string_view name() const override { return "constant"; }
};

// Both the track mixer and the warped-clip mixer start from this setup: one routing entry sends
// "main" to Master, and "main" maps to the stereo outputs 0 and 1.
daw::mixer::Mixer routed_mixer() {
  daw::mixer::Mixer mixer =
      daw::mixer::Mixer::with_capacity(64, daw::audio_graph::track_input_node_id);
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  mixer.replace_from_config(routing, ports, daw::mixer::resolve_output_mapping);
  return mixer;
}

// prepare_render_plan runs only after the loop, so the prepared plan includes all 32 sources. The
// results of insert_source are discarded.
daw::mixer::Mixer mixer_with_tracks() {
  daw::mixer::Mixer mixer = routed_mixer();
  for (NodeId node = 1; node <= kTracks; ++node) {
    (void)mixer.insert_source(node, std::make_unique<Constant>(),
                              daw::mixer::NodeParts::complete());
  }
  mixer.prepare_render_plan();
  return mixer;
}

// Each pass refills the command ring outside the timed region. The single timed
// audio_thread_process therefore covers taking kCommandRingSlots SetVolume commands off the ring
// as well as the mix. reclaim_rx is kept alive but never read here.
void BM_Callback_korvanel(benchmark::State& state) {
  auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
  auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
  auto transport = std::make_shared<TransportRecord>();
  AudioThreadState audio(mixer_with_tracks(), std::move(command_rx), std::move(reclaim_tx),
                         transport);
  transport->set_state(PlayState::kPlaying);
  std::vector<float> device(kFrames * 2);
  std::uint32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < kCommandRingSlots; ++i) {
      AudioThreadCommand record;
      // Gain is -0.1 dB times ((round + i) % 40), so it ranges from 0 to -3.9 dB. The offset is i
      // * 8 frames and the track is 1 + i % 32. For example, round 0 and i = 5 give -0.5 dB at
      // frame 40 on track 6.
      record.command = AudioCommand(cmd::SetVolume{-0.1f * static_cast<float>((round + i) % 40),
                                                   static_cast<std::uint32_t>(i * 8),
                                                   1 + (i % kTracks)});
      (void)command_tx.push(std::move(record));
    }
    // Advancing round shifts the gain pattern by one step, so consecutive callbacks do not receive
    // identical targets.
    ++round;
    state.ResumeTiming();
    audio_thread_process(audio, 48000, kFrames, device);
    benchmark::DoNotOptimize(device.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_Callback_korvanel)->Name("BM_Callback/korvanel");

// The limit: the mixer alone on the same block, the same 64 sample-accurate volume changes
// made directly (their fades are mixer work, whatever road the changes took).
void BM_Callback_mixonly(benchmark::State& state) {
  // Same 32-track mixer as BM_Callback/korvanel, but the volume changes are applied directly
  // instead of going through the ring and the audio thread.
  daw::mixer::Mixer mixer = mixer_with_tracks();
  std::vector<float> block(kFrames * 2);
  std::uint64_t position = 0;
  std::uint32_t round = 0;
  for (auto _ : state) {
    // The empty pause/resume pair makes this loop pay the same timer calls as the korvanel loop,
    // whose pause actually covers work.
    state.PauseTiming();
    state.ResumeTiming();
    for (std::size_t i = 0; i < kCommandRingSlots; ++i) {
      mixer.set_volume_db(1 + (i % kTracks), -0.1f * static_cast<float>((round + i) % 40),
                          static_cast<std::uint32_t>(i * 8));
    }
    ++round;
    std::fill(block.begin(), block.end(), 0.0f);
    mixer.render_block(position, 48000, block, daw::mixer::Mixer::TransportPhase::kPlaying);
    // Position moves on by one block per pass, so render_block sees a continuous timeline as in
    // playback.
    position += kFrames;
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_Callback_mixonly)->Name("BM_Callback/mixonly");

// The plain mix without any change: what a quiet callback costs at least.
void BM_Callback_mixplain(benchmark::State& state) {
  daw::mixer::Mixer mixer = mixer_with_tracks();
  std::vector<float> block(kFrames * 2);
  std::uint64_t position = 0;
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0f);
    mixer.render_block(position, 48000, block, daw::mixer::Mixer::TransportPhase::kPlaying);
    position += kFrames;
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_Callback_mixplain)->Name("BM_Callback/mixplain");

// --- Live warped clips through the callback: the stretcher's cost per callback is uneven,
// so the worst single callback matters beside the mean.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kWarpedClips = 16;
constexpr double kProjectBpm = 120.0;
constexpr double kSourceBpm = 96.0;  // 1.25 source frames per output frame
constexpr double kClipBeats = 20.0;  // 10 s at 120 bpm

// Each clip gets a fundamental at amplitude 0.3 plus a slightly detuned partial at 2.01 times the
// frequency at 0.1, so the peak is at most 0.4. The right channel is the left scaled by 0.9.
daw::audio_graph::PcmBuffer tone(std::uint64_t frames, double base_hz) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double value = 0.3 * std::sin(2.0 * std::numbers::pi * base_hz * t) +
                         0.1 * std::sin(2.0 * std::numbers::pi * base_hz * 2.01 * t);
    samples[2 * k] = static_cast<float>(value);
    samples[2 * k + 1] = static_cast<float>(value * 0.9);
  }
  return daw::audio_graph::PcmBuffer::from_samples(std::move(samples), kRate, 2);
}

daw::mixer::Mixer mixer_with_warped_clips() {
  daw::mixer::Mixer mixer = routed_mixer();
  // One warp object is built here, and every clip's setup points at it through setup.warp.
  korvanel::project::AudioClipWarp warp;
  warp.mode = korvanel::project::WarpMode::follow;
  warp.source_bpm = kSourceBpm;
  const daw::TempoMap tempo = daw::TempoMap::constant(kProjectBpm);
  for (std::size_t i = 0; i < kWarpedClips; ++i) {
    korvanel::audio::clip::ClipPlayerSetup setup;
    setup.name = "clip-" + std::to_string(i);
    // Thirteen seconds of PCM per clip; 10 s of clip at 1.25 source frames per output frame reads
    // 12.5 s, so the source outlasts it. Base frequencies run from 110 Hz to 110 × 2.5 = 275 Hz
    // for i = 15.
    setup.pcm = tone(std::uint64_t{13} * kRate, 110.0 * (1.0 + 0.1 * static_cast<double>(i)));
    setup.length_beats = kClipBeats;
    // Twenty quarters at 120 bpm is 10 s, which is 480000 frames at 48 kHz.
    setup.timeline_length = tempo.quarters_to_samples(kClipBeats, kRate);
    setup.source_rate = kRate;
    setup.playback_rate = kRate;
    setup.warp = &warp;
    auto source = korvanel::audio::clip::compile_clip_player(std::move(setup), tempo, false);
    // Aborts unless the compiled player is a MappedPcmSource, so the benchmark cannot quietly
    // measure a different kind of source.
    if (source->as_any().as<daw::audio_graph::MappedPcmSource>() == nullptr) std::abort();
    (void)mixer.insert_source(1 + i, std::move(source), daw::mixer::NodeParts::complete());
  }
  mixer.prepare_render_plan();
  return mixer;
}

void BM_CallbackWarped_korvanel(benchmark::State& state) {
  auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
  auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
  auto transport = std::make_shared<TransportRecord>();
  AudioThreadState audio(mixer_with_warped_clips(), std::move(command_rx), std::move(reclaim_tx),
                         transport);
  transport->set_state(PlayState::kPlaying);
  std::vector<float> device(kFrames * 2);
  // The first callbacks after the install, as a freshly built mixer meets them.
  double first_cpu = 0.0;
  // Eight untimed callbacks straight after construction; only the largest thread-CPU time among
  // them is kept.
  for (int k = 0; k < 8; ++k) {
    const double cpu_started = thread_cpu_seconds();
    audio_thread_process(audio, kRate, kFrames, device);
    first_cpu = std::max(first_cpu, thread_cpu_seconds() - cpu_started);
  }
  // 9.5 s of the clips, then back to the start as a seek would (a stretcher restart too).
  constexpr std::uint64_t kSpan = 9 * kRate + kRate / 2;
  // Plays through kSpan = 456000 frames, which is 891 callbacks of 512 (the last one partly past
  // the span), before timing starts.
  for (std::uint64_t p = 0; p < kSpan; p += kFrames) {
    audio_thread_process(audio, kRate, kFrames, device);  // warm-up: every buffer touched
  }
  // Rewinds the transport to zero, as a seek would, so the timed loop starts from a stretcher
  // restart.
  transport->position.store(0);
  std::vector<double> walls;
  std::vector<double> cpus;  // without the time other programs took the core away
  // Reserving for max_iterations (4000 here) keeps push_back from allocating inside the timed
  // loop.
  walls.reserve(static_cast<std::size_t>(state.max_iterations));
  cpus.reserve(static_cast<std::size_t>(state.max_iterations));
  double worst_cpu = 0.0;
  std::uint64_t worst_at = 0;
  for (auto _ : state) {
    // Wrapping at kSpan keeps every timed callback inside the clips' 10 s, and each wrap puts
    // another restart into the timed figures.
    if (transport->position.load() >= kSpan) transport->position.store(0);
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_cpu_seconds();
    audio_thread_process(audio, kRate, kFrames, device);
    const double cpu = thread_cpu_seconds() - cpu_started;
    walls.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    cpus.push_back(cpu);
    if (cpu > worst_cpu) {
      worst_cpu = cpu;
      // Records the transport position read after the slowest callback, so the position lies one
      // block past where that callback started.
      worst_at = transport->position.load();
    }
    benchmark::DoNotOptimize(device.data());
  }
  double total = 0.0;
  for (const double wall : walls) total += wall;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
  // The max with 1 keeps the division defined if no iteration ran.
  state.counters["mean_us"] = total * 1e6 / static_cast<double>(std::max<std::size_t>(1, walls.size()));
  state.counters["p99_us"] = percentile(walls, 0.99) * 1e6;
  // Percentile 1.0 is the slowest wall-clock callback; worst CPU is tracked separately in the
  // loop.
  state.counters["worst_us"] = percentile(walls, 1.0) * 1e6;
  state.counters["p99_cpu_us"] = percentile(cpus, 0.99) * 1e6;
  state.counters["worst_cpu_us"] = worst_cpu * 1e6;
  state.counters["worst_cpu_at"] = static_cast<double>(worst_at);
  state.counters["first_cpu_us"] = first_cpu * 1e6;
  state.counters["period_us"] = 1e6 * static_cast<double>(kFrames) / kRate;
}
BENCHMARK(BM_CallbackWarped_korvanel)->Name("BM_CallbackWarped/korvanel")->Iterations(4000);

// The hand-written limit: the 512-frame period at 48 kHz itself.
void BM_CallbackWarped_period(benchmark::State& state) {
  const double period = static_cast<double>(kFrames) / kRate;
  // Manual time reports exactly one period per iteration, so this row shows the deadline that
  // BM_CallbackWarped/korvanel is compared against.
  for (auto _ : state) state.SetIterationTime(period);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
  state.counters["worst_us"] = period * 1e6;
}
BENCHMARK(BM_CallbackWarped_period)->Name("BM_CallbackWarped/period")->UseManualTime();

daw::mixer::RenderPlanCompiler big_compiler() {
  daw::mixer::RenderPlanCompiler compiler(daw::audio_graph::track_input_node_id);
  // Five hundred track nodes, enough for every node id that SetSolo can name through 1 + i % 500.
  for (NodeId node = 1; node <= 500; ++node) compiler.add_track_node(node, 0, false);
  return compiler;
}

// args: 0 a no-op PruneTaps, 1 SetSolo.
AudioCommand submitted(std::int64_t which, std::uint64_t i) {
  if (which == 0) return AudioCommand(cmd::PruneTaps{});
  // Solo alternates on and off with the parity of i and targets nodes 1 to 500 in turn.
  return AudioCommand(cmd::SetSolo{(i & 1) != 0, 1 + i % 500});
}

void BM_Submit_korvanel(benchmark::State& state) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  // The compiler is moved into the submitter, so each submit works against the 500-node state.
  CommandSubmitter submitter(big_compiler(), std::move(tx));
  std::uint64_t i = 0;
  for (auto _ : state) {
    auto refused = submitter.submit(submitted(state.range(0), i++));
    benchmark::DoNotOptimize(refused);
    (void)rx.pop();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit_korvanel)->Name("BM_Submit/korvanel")->Arg(0)->Arg(1);

void BM_Submit_ring(benchmark::State& state) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  // Same command and ring as BM_Submit/korvanel, but only a locked push: no compiler is involved,
  // which isolates the ring and lock cost.
  daw::PoisonMutex<CommandRing::Producer> producer("cmd_tx", std::move(tx));
  std::uint64_t i = 0;
  for (auto _ : state) {
    AudioThreadCommand record;
    record.command = submitted(state.range(0), i++);
    {
      // The lock lives in this inner scope, so it is released before the pop.
      auto ring = producer.lock();
      auto refused = (*ring)->push(std::move(record));
      benchmark::DoNotOptimize(refused);
    }
    (void)rx.pop();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit_ring)->Name("BM_Submit/ring")->Arg(0)->Arg(1);

void BM_Submit_plan(benchmark::State& state) {
  const daw::mixer::RenderPlanCompiler compiler = big_compiler();
  for (auto _ : state) {
    // build_plan is run on a fresh copy each pass, leaving the const original untouched; the time
    // includes both the copy and the build.
    daw::mixer::RenderPlanCompiler copy = compiler;
    auto plan = copy.build_plan();
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit_plan)->Name("BM_Submit/plan");

}  // namespace

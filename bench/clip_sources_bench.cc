// Clip sources as the mixer pulls them: every audio clip of a session is one source rendered
// block by block on the audio thread, so the cost of all clips together bounds how many a
// session can play. Warped clips run through a time stretcher each; unwarped clips are a
// multiply-add per sample plus their fades.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "callback_times.h"
#include "daw/audio_api/mixer_source.h"
#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/audio_graph/rubberband_stretcher.h"
#include "daw/audio_graph/soundtouch_stretcher.h"
#include "daw/audio_graph/stretch_lead.h"
#include "daw/audio_graph/timeline_pcm_source.h"
#include "daw/core/tempo_map.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/project/audio_clip_warp.h"

namespace {

using daw::audio_graph::PcmBuffer;
using korvanel::audio::clip::ClipPlayerSetup;
using korvanel::audio::clip::compile_clip_player;
using korvanel::audio::clip::StretcherFactory;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kBlockFrames = 512;
// 10 s of output, rounded up to whole blocks.
constexpr std::uint64_t kBlocks = (10 * kRate + kBlockFrames - 1) / kBlockFrames;
constexpr double kProjectBpm = 120.0;
// Material at 96 bpm under a 120 bpm project plays 1.25 source frames per output frame.
constexpr double kSourceBpm = 96.0;
constexpr double kClipBeats = 10.0 * kProjectBpm / 60.0;

// A few partials per clip, each clip at its own pitch, so the stretchers see tonal material.
PcmBuffer tone(std::uint64_t frames, double base_hz) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double value = 0.3 * std::sin(2.0 * std::numbers::pi * base_hz * t) +
                         0.15 * std::sin(2.0 * std::numbers::pi * base_hz * 2.01 * t) +
                         0.05 * std::sin(2.0 * std::numbers::pi * base_hz * 3.02 * t);
    samples[2 * k] = static_cast<float>(value);
    samples[2 * k + 1] = static_cast<float>(value * 0.9);
  }
  return PcmBuffer::from_samples(std::move(samples), kRate, 2);
}

ClipPlayerSetup setup_for(std::size_t index, PcmBuffer pcm, double length_beats,
                         const daw::TempoMap& tempo) {
  ClipPlayerSetup setup;
  setup.name = "clip-" + std::to_string(index);
  setup.pcm = std::move(pcm);
  setup.start_beat = 0.0;
  setup.length_beats = length_beats;
  setup.timeline_start = 0;
  setup.timeline_length = tempo.quarters_to_samples(length_beats, kRate);
  setup.source_rate = kRate;
  setup.playback_rate = kRate;
  return setup;
}

// Renders the whole span once: what the timed loop repeats.
void render_span(std::vector<std::unique_ptr<daw::MixerSource>>& sources, std::vector<float>& mix) {
  for (std::uint64_t block = 0; block < kBlocks; ++block) {
    std::fill(mix.begin(), mix.end(), 0.0F);
    const std::uint64_t position = block * kBlockFrames;
    for (auto& source : sources)
      source->render_at(position, kRate, mix);
    benchmark::DoNotOptimize(mix.data());
  }
  benchmark::ClobberMemory();
}

void run_blocks(benchmark::State& state, std::vector<std::unique_ptr<daw::MixerSource>> sources) {
  std::vector<float> mix(kBlockFrames * 2, 0.0F);
  // Warm-up: touches every sample buffer, scratch and stretcher state once.
  render_span(sources, mix);
  for (auto _ : state)
    render_span(sources, mix);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlocks * kBlockFrames));
  state.counters["clips"] = static_cast<double>(sources.size());
}

std::vector<std::unique_ptr<daw::MixerSource>> warped_clips(std::size_t count, bool high_quality,
                                                            const StretcherFactory& factory) {
  // The player inputs borrow the warp record; it outlives the compile.
  korvanel::project::AudioClipWarp warp;
  warp.mode = korvanel::project::WarpMode::follow;
  warp.source_bpm = kSourceBpm;
  const daw::TempoMap tempo = daw::TempoMap::constant(kProjectBpm);
  // The clip consumes 12.5 s of its audio; a little more is there.
  const auto frames = std::uint64_t{13} * kRate;
  std::vector<std::unique_ptr<daw::MixerSource>> sources;
  for (std::size_t i = 0; i < count; ++i) {
    ClipPlayerSetup setup =
        setup_for(i, tone(frames, 110.0 * (1.0 + 0.1 * static_cast<double>(i))), kClipBeats, tempo);
    setup.warp = &warp;
    sources.push_back(compile_clip_player(std::move(setup), tempo, high_quality, factory));
    if (sources.back()->as_any().as<daw::audio_graph::MappedPcmSource>() == nullptr) {
      std::abort();  // the benchmark would measure the wrong player
    }
  }
  return sources;
}

std::vector<std::unique_ptr<daw::MixerSource>> timeline_clips(std::size_t count) {
  const daw::TempoMap tempo = daw::TempoMap::constant(kProjectBpm);
  const auto frames = std::uint64_t{21} * kRate / 2;
  std::vector<std::unique_ptr<daw::MixerSource>> sources;
  for (std::size_t i = 0; i < count; ++i) {
    ClipPlayerSetup setup =
        setup_for(i, tone(frames, 55.0 * (1.0 + 0.05 * static_cast<double>(i))), kClipBeats, tempo);
    setup.gain_db = -6.0F - static_cast<float>(i % 7);
    setup.fade_in = 4800;
    setup.fade_out = 9600;
    setup.fade_in_curve = daw::audio_graph::kFadeCurveEqualPower;
    setup.source_offset = static_cast<std::int64_t>(i) * 100;
    sources.push_back(compile_clip_player(std::move(setup), tempo, false));
    if (sources.back()->as_any().as<daw::audio_graph::TimelinePcmSource>() == nullptr) {
      std::abort();
    }
  }
  return sources;
}

// Live playback's stretcher (SoundTouch).
void BM_WarpedClips16_korvanel(benchmark::State& state) {
  run_blocks(state, warped_clips(16, false, korvanel::audio::clip::make_default_stretcher));
}

// Rubber Band as references: its live configuration (the R2 engine) and its offline one
// (R3), which offline mixdown uses.
StretcherFactory rubberband() {
  return [](const daw::audio_graph::StretchConfig& config) {
    return std::make_unique<daw::audio_graph::RubberBandStretcher>(config);
  };
}

void BM_WarpedClips16_rubberband(benchmark::State& state) {
  run_blocks(state, warped_clips(16, false, rubberband()));
}

void BM_WarpedClips16_rubberband_offline(benchmark::State& state) {
  run_blocks(state, warped_clips(16, true, rubberband()));
}

void BM_TimelineClips64_korvanel(benchmark::State& state) {
  run_blocks(state, timeline_clips(64));
}

// A loop wrap: every warped clip relocks in the same 512-frame callback, paying its pre-roll
// there. Each timed iteration is that one callback (steady: the same clips continuing without
// a relock); the worst callback seen is reported as worst_us, against a budget of half the
// callback's period (5.3 ms at 48 kHz). Times are the rendering thread's processor time.
// The callback's own processor time: an audio thread runs at real-time priority, so time
// spent preempted by other processes (this machine is shared) says nothing about the clips.
using korvanel::bench::thread_cpu_seconds;

constexpr std::uint64_t kLoopStart = 2 * kRate;
constexpr std::uint64_t kLoopEnd = 4 * kRate;

void relock_burst(benchmark::State& state, bool wrap) {
  auto sources = warped_clips(16, false, korvanel::audio::clip::make_default_stretcher);
  std::vector<float> mix(kBlockFrames * 2, 0.0F);
  const auto render_callback = [&](std::uint64_t position) {
    std::fill(mix.begin(), mix.end(), 0.0F);
    for (auto& source : sources) source->render_at(position, kRate, mix);
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  };
  // Playing inside the loop, before its end.
  std::uint64_t position = kLoopStart;
  render_callback(position);
  double worst = 0.0;
  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    // The callback before the timed one, untimed: the last block of the loop.
    if (wrap || position + 2 * kBlockFrames > kLoopEnd) {
      position = kLoopEnd - kBlockFrames;
      render_callback(position);
    }
    position = wrap ? kLoopStart : position + kBlockFrames;
    const double start = thread_cpu_seconds();
    render_callback(position);
    const double seconds = thread_cpu_seconds() - start;
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    if (times.size() < times.capacity()) times.push_back(seconds);
  }
  // The worst callback also holds cache misses after other processes ran; the 99th
  // percentile shows what the clips cost.
  std::sort(times.begin(), times.end());
  const double p99 = times.empty() ? 0.0 : times[times.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockFrames));
  state.counters["clips"] = static_cast<double>(sources.size());
  state.counters["worst_us"] = worst * 1e6;
  state.counters["p99_us"] = p99 * 1e6;
}

void BM_RelockBurst_korvanel(benchmark::State& state) {
  relock_burst(state, true);
}

void BM_RelockBurst_steady(benchmark::State& state) {
  relock_burst(state, false);
}

// Building a warped clip at a speed no clip had before measures the stretcher's lead there
// (off the audio thread): one measurement, uncached, at the benchmark's speed of 1.25.
template <typename Stretcher>
void lead_measure(benchmark::State& state, const daw::audio_graph::StretchConfig& config) {
  Stretcher stretcher(config);
  const double speed = kProjectBpm / kSourceBpm;
  const std::uint64_t max_pre_roll = daw::audio_graph::ClipStretchRuntime::scratch_frames_for(
      daw::audio_graph::ClipStretchRuntime::kDefaultMaxBlock, stretcher.latency().input);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        daw::audio_graph::measured_stretch_lead(stretcher, speed, max_pre_roll));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StretchLeadMeasure_soundtouch(benchmark::State& state) {
  lead_measure<daw::audio_graph::SoundTouchStretcher>(state,
                                                      daw::audio_graph::StretchConfig::live(kRate));
}

void BM_StretchLeadMeasure_rubberband_offline(benchmark::State& state) {
  lead_measure<daw::audio_graph::RubberBandStretcher>(
      state, daw::audio_graph::StretchConfig::offline(kRate));
}

}  // namespace

BENCHMARK(BM_WarpedClips16_korvanel)
    ->Name("BM_WarpedClips16/korvanel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpedClips16_rubberband)
    ->Name("BM_WarpedClips16/rubberband")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpedClips16_rubberband_offline)
    ->Name("BM_WarpedClips16/rubberband-offline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineClips64_korvanel)
    ->Name("BM_TimelineClips64/korvanel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelockBurst_korvanel)
    ->Name("BM_RelockBurst/korvanel")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelockBurst_steady)
    ->Name("BM_RelockBurst/steady")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StretchLeadMeasure_soundtouch)
    ->Name("BM_StretchLeadMeasure/soundtouch")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchLeadMeasure_rubberband_offline)
    ->Name("BM_StretchLeadMeasure/rubberband-offline")
    ->Unit(benchmark::kMillisecond);

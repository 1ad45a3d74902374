/*
 * Builds the single mixer that the headroom benchmark and the JACK runner both play, from
 * synthetic stereo tones, clip players, effect chains and sends, all fixed by the constants below
 * so that every run plays the same scene. tones() makes the PCM once, and headroom_mixer takes it
 * by reference and gives source t the buffer at index t modulo kTones. Sources 1..tracks each get
 * a chain of kEffects biquad-gain effects. The warped clips after them get no chain and must
 * compile to a mapped PCM source. The render plan is prepared before the mixer is returned.
 */
#pragma once

// The headroom scene, shared by the headroom benchmark and the runner that plays it on a JACK
// server: 128 audio tracks, each playing a clip through eight effects (a biquad and a gain
// each), 16 warped clips (SoundTouch at 1.25 source frames per output frame) and sends from
// every track into 8 return buses, at 48 kHz with 64-frame periods.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/audio_graph/pcm_source.h"
#include "daw/core/tempo_map.h"
#include "daw/engine/plugin_effect_chain.h"
#include "daw/mixer/mixer.h"
#include "korvanel/audio/clip/clip_player_factory.h"
#include "korvanel/project/audio_clip_warp.h"
#include "test_plugins.h"

namespace korvanel::bench::headroom {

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
// 9.5 s is 456,000 frames. The runner jumps back to the start once the transport passes this
// point, half a second before the 10 s clips end.
constexpr std::uint64_t kSpan = 9 * kRate + kRate / 2;  // played, then back to the start

// Interleaved stereo: a fundamental at 0.2 plus a tone at 3.01 times its frequency at 0.05, so the
// peak stays within 0.25. The right channel is the left scaled by 0.9.
inline daw::audio_graph::PcmBuffer tone(std::uint64_t frames, double base_hz) {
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

// Eight 13 s tones, longer than the 10 s clips. Tone i sits at 110 × (1 + 0.13 i) Hz, so from 110
// Hz up to 210.1 Hz for i = 7.
inline std::vector<daw::audio_graph::PcmBuffer> tones() {
  std::vector<daw::audio_graph::PcmBuffer> all;
  for (std::size_t i = 0; i < kTones; ++i) {
    all.push_back(tone(std::uint64_t{13} * kRate, 110.0 * (1.0 + 0.13 * static_cast<double>(i))));
  }
  return all;
}

// Faders step from -6 dB down to -10 dB and repeat every five tracks, so track 7 gets -8 dB.
inline float fader_db(std::size_t track) { return -6.0f - static_cast<float>(track % 5); }
// Pans step by 0.1 from -0.8 to +0.8 across 17 tracks. Track 16 sits at +0.8 and track 17 wraps
// back to -0.8.
inline float pan_of(std::size_t track) { return -0.8f + 1.6f * static_cast<float>(track % 17) / 16.0f; }
inline float send_level(std::size_t target) { return 0.05f + 0.01f * static_cast<float>(target); }
// The centre rises 200 Hz per effect and 7 Hz per track. For example, track 10, effect 2 gives 600
// + 70 = 670 Hz.
inline double centre_of(std::size_t track, std::size_t effect) {
  return 200.0 * (1.0 + static_cast<double>(effect)) + 7.0 * static_cast<double>(track);
}
// Gains alternate between 0.95 and 1.04, so a chain of eight multiplies by 0.95^4 × 1.04^4, about
// 0.95.
inline float effect_gain(std::size_t effect) { return effect % 2 == 0 ? 0.95f : 1.04f; }

// One send to each of the 8 return buses, with a level of 0.05 for bus 0 rising to 0.12 for bus 7.
inline daw::mixer::SendList sends() {
  daw::mixer::SendList list;
  for (std::size_t r = 0; r < kReturns; ++r) {
    list.push_back({send_level(r), 1.0f, static_cast<std::uint8_t>(r), true});
  }
  return list;
}

// `tracks` effect tracks (nodes 1..tracks) and `warped` warped clips after them, all sending.
inline daw::mixer::Mixer headroom_mixer(const std::vector<daw::audio_graph::PcmBuffer>& pcm,
                                 std::size_t tracks = kTracks, std::size_t warped_clips = kWarped) {
  // The capacity covers every source node, effect tracks and warped clips alike.
  daw::mixer::Mixer mixer =
      daw::mixer::Mixer::with_capacity(tracks + warped_clips, daw::audio_graph::track_input_node_id);
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  // Routes the single logical output "main" to the master on channels 0 and 1.
  mixer.replace_from_config(routing, ports, daw::mixer::resolve_output_mapping);
  const daw::TempoMap tempo = daw::TempoMap::constant(kProjectBpm);
  korvanel::project::AudioClipWarp warp;
  // A single warp setting shared by pointer among all warped clips. As a local, it must outlive
  // the compile calls that read it below.
  warp.mode = korvanel::project::WarpMode::follow;
  warp.source_bpm = kSourceBpm;
  for (std::size_t t = 0; t < tracks + warped_clips; ++t) {
    const bool warped = t >= tracks;
    korvanel::audio::clip::ClipPlayerSetup setup;
    setup.name = "clip-" + std::to_string(t);
    setup.pcm = pcm[t % kTones];
    setup.length_beats = kClipBeats;
    // 20 beats at 120 bpm is 10 s, which is 480,000 frames at 48 kHz.
    setup.timeline_length = tempo.quarters_to_samples(kClipBeats, kRate);
    setup.source_rate = kRate;
    setup.playback_rate = kRate;
    setup.warp = warped ? &warp : nullptr;
    auto source = korvanel::audio::clip::compile_clip_player(std::move(setup), tempo, false);
    // A warped clip that did not compile to a mapped PCM source would not be the scene being
    // measured, so the program aborts.
    if (warped && source->as_any().as<daw::audio_graph::MappedPcmSource>() == nullptr) {
      std::abort();
    }
    daw::mixer::NodeParts parts = daw::mixer::NodeParts::complete();
    // Only unwarped tracks get an effect chain, sized to the mixer's effect block.
    if (!warped) {
      auto chain = std::make_unique<daw::engine::PluginEffectChain>(
          daw::mixer::Mixer::kEffectBlockFrames);
      for (std::size_t e = 0; e < kEffects; ++e) {
        chain->append(std::make_unique<korvanel::testing::BiquadGainEffect>(
            centre_of(t, e), kRate, effect_gain(e)));
      }
      parts.effects = std::move(chain);
    }
    // Node ids start at 1. The results of insert_source and set_track_sends are discarded.
    const std::uint64_t node = t + 1;
    (void)mixer.insert_source(node, std::move(source), std::move(parts));
    mixer.set_volume_db_now(node, fader_db(t));
    mixer.set_pan_now(node, pan_of(t));
    (void)mixer.set_track_sends(node, sends());
  }
  // Prepared here, so the mixer is ready to render as soon as it is returned.
  mixer.prepare_render_plan();
  return mixer;
}

}  // namespace korvanel::bench::headroom

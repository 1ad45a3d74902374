#include "korvanel/audio/clip/clip_player_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvanel::audio::clip {
namespace {

using daw::TempoCurve;
using daw::TempoMap;
using daw::audio_graph::ClipGainPoint;
using daw::audio_graph::kFadeCurveEqualPower;
using daw::audio_graph::kFadeCurveExponential;
using daw::audio_graph::kFadeCurveLinear;
using daw::audio_graph::PcmBuffer;
using project::AudioClip;
using project::AudioClipCrossfade;
using project::AudioClipGainPoint;
using project::FadeCurve;

constexpr std::uint32_t kRate = 48000;

AudioClip clip_at(double start_beat, double length_beats) {
  AudioClip clip;
  clip.id = "clip-1";
  clip.start_beat = start_beat;
  clip.length_beats = length_beats;
  clip.audio_file = {"project", "a.wav", std::nullopt};
  return clip;
}

PcmBuffer pcm_at(std::uint32_t source_rate) {
  return PcmBuffer::from_samples(std::vector<float>(20, 0.5f), source_rate, 2);
}

TEST(ClipPlayerSetup, PlacesTheClipOnTheTimelineThroughTheTempoMap) {
  AudioClip clip = clip_at(2.0, 4.0);
  clip.source_offset_samples = -4800;
  clip.gain_db = -6.0f;
  clip.warp = project::AudioClipWarp{};
  const PcmBuffer pcm = pcm_at(44100);
  const ClipPlayerSetup setup = make_clip_player_setup(clip, pcm, TempoMap::constant(120.0), kRate);
  EXPECT_EQ(setup.name, "clip-1");
  EXPECT_EQ(setup.pcm.samples, pcm.samples);
  EXPECT_EQ(setup.source_rate, 44100u);
  EXPECT_EQ(setup.playback_rate, kRate);
  EXPECT_EQ(setup.start_beat, 2.0);
  EXPECT_EQ(setup.length_beats, 4.0);
  EXPECT_EQ(setup.timeline_start, 48000u);
  EXPECT_EQ(setup.timeline_length, 96000u);
  EXPECT_EQ(setup.source_offset, -4800);
  EXPECT_EQ(setup.gain_db, -6.0f);
  EXPECT_EQ(setup.warp, &*clip.warp);
  EXPECT_TRUE(setup.gain_points.empty());

  clip.warp.reset();
  EXPECT_EQ(make_clip_player_setup(clip, pcm, TempoMap::constant(120.0), kRate).warp, nullptr);
}

TEST(ClipPlayerSetup, LengthIsZeroWhenTheEndIsNotAfterTheStart) {
  const TempoMap tempo = TempoMap::constant(120.0);
  for (const double length : {0.0, -1.0, 1e-7}) {
    EXPECT_EQ(
        make_clip_player_setup(clip_at(2.0, length), pcm_at(kRate), tempo, kRate).timeline_length,
        0u)
        << length;
  }
  // A tempo change inside the clip: 1 s at 120 bpm, then 2 beats at 60 bpm.
  const daw::TempoPoint points[] = {{"", 0.0, 120.0, TempoCurve::step},
                                    {"", 4.0, 60.0, TempoCurve::step}};
  const ClipPlayerSetup setup =
      make_clip_player_setup(clip_at(2.0, 4.0), pcm_at(kRate), TempoMap(points, 120.0), kRate);
  EXPECT_EQ(setup.timeline_start, 48000u);
  EXPECT_EQ(setup.timeline_length, 48000u + 96000u);
}

TEST(ClipPlayerSetup, FadesAreSettledAndCrossfadesReplaceTheirSide) {
  AudioClip clip = clip_at(0.0, 2.0);
  ClipPlayerSetup setup =
      make_clip_player_setup(clip, pcm_at(kRate), TempoMap::constant(120.0), kRate);
  EXPECT_EQ(setup.fade_in, 0u);
  EXPECT_EQ(setup.fade_out, 0u);
  EXPECT_EQ(setup.fade_in_curve, kFadeCurveLinear);
  EXPECT_EQ(setup.fade_out_curve, kFadeCurveLinear);

  // Longer than the clip: cut to its 48000 samples.
  clip.fade_in_samples = 200000;
  clip.fade_in_curve = FadeCurve::equal_power;
  clip.fade_out_samples = 480;
  clip.fade_out_curve = FadeCurve::exponential;
  setup = make_clip_player_setup(clip, pcm_at(kRate), TempoMap::constant(120.0), kRate);
  EXPECT_EQ(setup.fade_in, 48000u);
  EXPECT_EQ(setup.fade_in_curve, kFadeCurveEqualPower);
  EXPECT_EQ(setup.fade_out, 480u);
  EXPECT_EQ(setup.fade_out_curve, kFadeCurveExponential);

  // A crossfade of 8 beats over a clip of 2 fades the whole clip; of half a beat, 12000
  // samples. The other side keeps the clip's own fade.
  const AudioClipCrossfade long_in{"x1", "left", "clip-1", 8.0, FadeCurve::linear};
  const AudioClipCrossfade short_out{"x2", "clip-1", "right", 0.5, FadeCurve::equal_power};
  setup = make_clip_player_setup(clip, pcm_at(kRate), TempoMap::constant(120.0), kRate,
                                 {&long_in, nullptr});
  EXPECT_EQ(setup.fade_in, 48000u);
  EXPECT_EQ(setup.fade_in_curve, kFadeCurveLinear);
  EXPECT_EQ(setup.fade_out, 480u);
  EXPECT_EQ(setup.fade_out_curve, kFadeCurveExponential);
  setup = make_clip_player_setup(clip, pcm_at(kRate), TempoMap::constant(120.0), kRate,
                                 {nullptr, &short_out});
  EXPECT_EQ(setup.fade_in, 48000u);
  EXPECT_EQ(setup.fade_out, 12000u);
  EXPECT_EQ(setup.fade_out_curve, kFadeCurveEqualPower);
  // A crossfade shorter than the clip's own fade still replaces it.
  const AudioClipCrossfade short_in{"x3", "left", "clip-1", 0.25, FadeCurve::exponential};
  setup = make_clip_player_setup(clip, pcm_at(kRate), TempoMap::constant(120.0), kRate,
                                 {&short_in, &short_out});
  EXPECT_EQ(setup.fade_in, 6000u);
  EXPECT_EQ(setup.fade_in_curve, kFadeCurveExponential);
  EXPECT_EQ(setup.fade_out, 12000u);
}

TEST(ClipGainPoints, PlacesBeatsOnSamplesAndDecibelsOnFactors) {
  AudioClip clip = clip_at(4.0, 8.0);
  const TempoMap tempo = TempoMap::constant(120.0);
  EXPECT_TRUE(clip_gain_points(clip, tempo, kRate).empty());
  clip.gain_envelope.emplace();
  EXPECT_TRUE(clip_gain_points(clip, tempo, kRate).empty());

  clip.gain_envelope = std::vector<AudioClipGainPoint>{
      {"a", 2.0, -6.0f}, {"b", -2.0, 0.0f},    // before the clip: acts at its start
      {"c", 1.0, 6.0f},  {"d", 1.0, -120.0f},  // same beat as "c", later in the list: wins
      {"e", 0.5, -3.0f},
  };
  const std::vector<ClipGainPoint> points = clip_gain_points(clip, tempo, kRate);
  const std::vector<ClipGainPoint> expected{
      {0, 1.0f},
      {12000, static_cast<float>(std::pow(10.0, -3.0 / 20.0))},
      {24000, static_cast<float>(std::pow(10.0, -6.0))},
      {48000, static_cast<float>(std::pow(10.0, -0.3))},
  };
  EXPECT_EQ(points, expected);
}

TEST(ClipGainPoints, FollowTempoChangesAndKeepTheLastOfManyAtOnePosition) {
  // 120 bpm up to beat 2, then 60 bpm: beat 3 of the project is 2 s in.
  const daw::TempoPoint tempo_points[] = {{"", 0.0, 120.0, TempoCurve::step},
                                          {"", 2.0, 60.0, TempoCurve::step}};
  const TempoMap tempo(tempo_points, 120.0);
  AudioClip clip = clip_at(1.0, 4.0);
  clip.gain_envelope = std::vector<AudioClipGainPoint>{
      {"", 2.0, 0.0f}, {"", 0.0, -6.0f}, {"", -1.0, -12.0f}, {"", -5.0, -20.0f}};
  EXPECT_EQ(clip_gain_points(clip, tempo, kRate),
            (std::vector<ClipGainPoint>{{0, 0.1f}, {72000, 1.0f}}));
}

}  // namespace
}  // namespace korvanel::audio::clip

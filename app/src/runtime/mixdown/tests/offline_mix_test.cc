// What the offline graph makes of small projects: clips against their sources, strips, fades,
// envelopes, sends, folders, mute and solo, warps and audio-track effects.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "korvanel/runtime/mixdown/offline_graph.h"
#include "mixdown_fixture.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

// Beat positions convert to frames by this factor; for example, beat 1.5 is frame 36000.
constexpr double kBeat = 24000.0;  // frames per beat at 120 bpm and 48 kHz

class OfflineMixTest : public MixdownTest {
 protected:
  // A tail in seconds can be given; it defaults to none, so the file ends at `end`.
  static MixdownRenderOptions range(double start, double end, double tail = 0.0) {
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{start, end};
    options.tail_seconds = tail;
    return options;
  }

  // Largest difference between the render and `expected` (scaled), over the shorter length.
  static double max_difference(const std::vector<float>& rendered,
                               const std::vector<float>& expected, float scale = 1.0f) {
    double worst = 0.0;
    // Only the common prefix is compared, so tests assert lengths separately where they matter.
    const std::size_t n = std::min(rendered.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      worst = std::max(worst, std::abs(static_cast<double>(rendered[i]) - scale * expected[i]));
    }
    return worst;
  }

  static double energy(std::span<const float> samples) {
    double sum = 0.0;
    // The sum of squares is accumulated in double, so long renders don't lose small samples to
    // float rounding.
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return sum;
  }

  // A one-beat clip of the constant `value` on track `track`.
  project::AudioTrack& constant_track(ProjectBuilder& builder, std::string track, float value,
                                      double start = 0.0, double length = 1.0) {
    // The source is length × 24000 frames, e.g. 24000 for one beat, so the clip covers its source
    // exactly. The file is named after the track, and the clip id is "<track>-clip".
    const auto file = source(track + ".wav", constant_signal(static_cast<std::size_t>(
                                                                 length * kBeat),
                                                             value));
    return add_audio_clip(builder, track, audio_clip(track + "-clip", file, start, length));
  }
};

TEST_F(OfflineMixTest, AUnityClipEqualsItsSourceTimesTheCentrePan) {
  const std::vector<float> signal = test_signal(48000);
  ProjectBuilder builder;
  add_audio_clip(builder, "a1", audio_clip("c1", source("s.wav", signal), 0.0, 2.0));
  const WavSamples wav = render_samples(builder.model(), range(0.0, 2.0));
  // 48000 frames are 2 beats, so render and source have the same length and must match sample by
  // sample once the pan factor is applied.
  ASSERT_EQ(wav.samples.size(), signal.size());
  EXPECT_LT(max_difference(wav.samples, signal, centre_pan_factor()), 1e-6);
}

TEST_F(OfflineMixTest, AClipAtAnotherRateIsConvertedToTheRenderRate) {
  const std::vector<float> signal = test_signal(44100);
  ProjectBuilder builder;
  // 44100 frames at 44.1 kHz is one second, the length of the 2-beat clip, which at 48 kHz is
  // 48000 frames.
  const auto file = source("s44.wav", signal, 44100);
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 2.0));
  const WavSamples wav = render_samples(builder.model(), range(0.0, 2.0));
  ASSERT_EQ(wav.frames(), 48000u);
  // The same conversion the decoded-audio cache gives the engine's offline work.
  project::AudioFileRef ref;
  ref.source = "absolute";
  ref.path = file.string();
  // The reference is the cache's own conversion, not the raw source, which ties the render to the
  // same resampler rather than to exact values.
  const auto converted = audio::media::load_audio_ref_pcm(cache_, ref, {}, kRate, true);
  ASSERT_TRUE(converted);
  const std::vector<float> expected = *converted->samples;
  EXPECT_LT(max_difference(wav.samples, expected, centre_pan_factor()), 1e-6);
}

TEST_F(OfflineMixTest, TrackGainAndPan) {
  struct Case {
    float gain_db;
    float pan;
  };
  for (const Case c : {Case{-6.0f, 0.0f}, Case{0.0f, -1.0f}, Case{3.0f, 0.5f}}) {
    ProjectBuilder builder;
    auto& track = constant_track(builder, "a1", 0.25f);
    track.gain_db = c.gain_db;
    track.pan = c.pan;
    const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
    const float gain = std::pow(10.0f, c.gain_db / 20.0f);
    // Pan -1..1 maps to an angle of 0..π/2. Pan -1 gives left cos 0 = 1 and right 0. Pan 0.5 gives
    // about 1.178 rad, so left is about 0.383 and right about 0.924.
    const float angle = (c.pan + 1.0f) * 0.7853982f;
    const std::size_t mid = 2 * 12000;
    EXPECT_NEAR(wav.samples[mid], 0.25f * gain * std::cos(angle), 1e-5) << c.gain_db;
    EXPECT_NEAR(wav.samples[mid + 1], 0.25f * gain * std::sin(angle), 1e-5) << c.gain_db;
  }
}

TEST_F(OfflineMixTest, FadesShapeTheClipEnds) {
  ProjectBuilder builder;
  project::AudioTrack& track = constant_track(builder, "a1", 0.5f);
  auto& clip = clips_of(builder.model(), track.id).audio_clips.front();
  // The fade in is 4800 samples (0.1 s). The 2400-sample fade out ends at frame 24000, the end of
  // the one-beat clip.
  clip.fade_in_samples = 4800;
  clip.fade_out_samples = 2400;
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  const float full = 0.5f * centre_pan_factor();
  EXPECT_NEAR(wav.samples[0], 0.0f, 1e-6);
  EXPECT_NEAR(wav.samples[2 * 2400], full * 0.5f, 1e-3);  // linear, half way in
  EXPECT_NEAR(wav.samples[2 * 12000], full, 1e-6);
  // The fade out spans frames 21600 to 24000, so frame 22800 is its midpoint.
  EXPECT_NEAR(wav.samples[2 * (24000 - 1200)], full * 0.5f, 2e-3);
  EXPECT_LT(std::abs(wav.samples[2 * 23999]), 1e-3);
}

TEST_F(OfflineMixTest, ACrossfadeReplacesTheClipFadesOnItsSides) {
  ProjectBuilder builder;
  constant_track(builder, "a1", 0.5f, 0.0, 1.0);
  const auto file = source("b.wav", constant_signal(24000, 0.5f));
  // The second clip starts at beat 0.75 (frame 18000). It overlaps the first clip's last 6000
  // frames, and the 0.25-beat crossfade covers exactly that span.
  add_audio_clip(builder, "a1", audio_clip("b-clip", file, 0.75, 1.0));
  auto& entry = clips_of(builder.model(), "a1");
  entry.audio_clips.front().fade_out_samples = 100;  // replaced by the crossfade
  project::AudioClipCrossfade crossfade;
  crossfade.id = "x1";
  crossfade.left_clip_id = "a1-clip";
  crossfade.right_clip_id = "b-clip";
  crossfade.length_beats = 0.25;
  crossfade.curve = project::FadeCurve::equal_power;
  entry.audio_crossfades.push_back(crossfade);
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.75));
  const float full = 0.5f * centre_pan_factor();
  // Across the overlap the equal-power pair keeps the level near the full level of one clip
  // times sqrt(2) at the middle; outside it each clip plays whole.
  EXPECT_NEAR(wav.samples[2 * 12000], full, 1e-6);
  // Frame 21000 is the crossfade's midpoint. There, two equal constant clips at about 0.7071 each
  // add up to about 1.414 times one clip.
  const float middle = wav.samples[2 * (18000 + 3000)];
  EXPECT_NEAR(middle, full * std::sqrt(2.0f), 2e-2);
  EXPECT_NEAR(wav.samples[2 * 18000], full, 2e-2);  // the crossfade starts: the left clip whole
  // Frame 36000 is beat 1.5, inside the second clip alone.
  EXPECT_NEAR(wav.samples[2 * 36000], full, 1e-6);
}

TEST_F(OfflineMixTest, GainEnvelopePointsStepTheClip) {
  ProjectBuilder builder;
  project::AudioTrack& track = constant_track(builder, "a1", 0.5f);
  auto& clip = clips_of(builder.model(), track.id).audio_clips.front();
  clip.gain_envelope = std::vector<project::AudioClipGainPoint>{
      {{}, -1.0, -6.0f}, {{}, 0.0, 0.0f}, {{}, 0.5, -std::numeric_limits<float>::infinity()}};
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  const float full = 0.5f * centre_pan_factor();
  // The later of the two points on the first sample wins: unity there, then a ramp to 0 at
  // the middle of the clip.
  EXPECT_NEAR(wav.samples[0], full, 1e-5);
  // Frame 6000 is beat 0.25, half way from unity down to silence.
  EXPECT_NEAR(wav.samples[2 * 6000], full * 0.5f, 2e-2);
  EXPECT_NEAR(wav.samples[2 * 12000], 0.0f, 1e-5);
  // After the last point, the silence holds until the clip's end.
  EXPECT_NEAR(wav.samples[2 * 20000], 0.0f, 1e-5);
}

TEST_F(OfflineMixTest, AWarpedClipFillsItsLengthWithTheSourcesEnergy) {
  // A 2 s source at 60 bpm holds 2 beats: at 120 bpm it plays at twice its speed.
  const std::vector<float> signal = test_signal(96000, 0.5f);
  ProjectBuilder builder;
  auto clip = audio_clip("w1", source("w.wav", signal), 0.0, 4.0);
  project::AudioClipWarp warp;
  warp.mode = project::WarpMode::follow;
  warp.source_bpm = 60.0;
  clip.warp = warp;
  add_audio_clip(builder, "a1", clip);
  const WavSamples wav = render_samples(builder.model(), range(0.0, 4.0));
  // 4 beats at 120 bpm are 2 s, which is 96000 frames.
  ASSERT_EQ(wav.frames(), 96000u);
  // Twice the speed: the 2 s source fills the first half (1 s) and the rest is silent.
  const auto samples = std::span<const float>(wav.samples);
  // Frames 4800 to 43200 lie inside the first second, away from its edges. The rest is measured
  // from frame 52000 on.
  const double first = energy(samples.subspan(2 * 4800, 2 * 38400));
  const double rest = energy(samples.subspan(2 * 52000));
  // At double speed half as many frames play, so the source energy halves, and the centre pan
  // factor squares to 0.5.
  EXPECT_GT(first, 0.2 * energy(signal) * centre_pan_factor() * centre_pan_factor() / 2.0);
  EXPECT_LT(rest, first * 1e-3);
  for (const float s : wav.samples) ASSERT_TRUE(std::isfinite(s));
}

TEST_F(OfflineMixTest, SendsFeedReturnBusesPostOrPreFader) {
  struct Case {
    float send_db;
    bool post_fader;
    float track_db;
    float expected;  // per unit of dry centre-panned level
  };
  const float kHalf = std::pow(10.0f, -6.0f / 20.0f);
  // The expected value is dry plus wet, in units of the centred dry level. The check subtracts the
  // track gain to find the wet share; for example, pre-fader at -6 dB gives kHalf dry + 1.0 wet.
  const Case cases[] = {
      {0.0f, true, 0.0f, 1.0f + 1.0f},
      {-6.0f, true, -6.0f, kHalf + kHalf * kHalf},
      {0.0f, false, -6.0f, kHalf + 1.0f},  // before the fader: the track's gain is not in it
      {20.0f, true, 0.0f, 1.0f + 4.0f},  // the level is clamped to 4
      {-std::numeric_limits<float>::infinity(), true, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder;
    auto& track = constant_track(builder, "a1", 0.1f);
    track.gain_db = c.track_db;
    // The send goes to ret-1 at c.send_db, post- or pre-fader. That bus has return index 2 and no
    // effects, so it only adds the wet level.
    track.sends.push_back({"ret-1", c.send_db, c.post_fader});
    project::BusTrack ret;
    ret.id = "ret-1";
    ret.role = project::BusRoleReturn{2};
    builder.model().return_buses.push_back(ret);
    const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
    // The return bus pans with the balance law: unity at the centre.
    const float dry = 0.1f * centre_pan_factor();
    const float gain = std::pow(10.0f, c.track_db / 20.0f);
    const float wet = c.expected - gain;
    EXPECT_NEAR(wav.samples[2 * 12000], dry * gain + dry * wet, 1e-5)
        << c.send_db;
  }
}

// Only sends whose target appears in `returns` survive, in their original order. "folder-1" and
// "__master__" are dropped, so five sends give three entries.
TEST(OfflineSends, OnlyReturnBusesTakeSends) {
  const ReturnSlots returns{{"r1", 3}, {"r2", 0}};
  const std::vector<project::SendAmount> sends = {
      {"r1", 20.0f, true},
      {"folder-1", 0.0f, true},
      {"r2", -std::numeric_limits<float>::infinity(), false},
      {"__master__", 0.0f, true},
      {"r2", -6.0f, true}};
  const auto entries = collect_offline_sends(sends, returns);
  ASSERT_EQ(entries.size(), 3u);
  // 20 dB clamps to 4, and the entry carries r1's slot 3 and the post flag. The -inf send to r2
  // becomes gain 0 with slot 0, pre-fader.
  EXPECT_EQ(entries[0], (daw::mixer::SendEntry{4.0f, 1.0f, 3, true}));
  EXPECT_EQ(entries[1], (daw::mixer::SendEntry{0.0f, 1.0f, 0, false}));
  EXPECT_FLOAT_EQ(entries[2].gain, std::pow(10.0f, -6.0f / 20.0f));
}

TEST_F(OfflineMixTest, FoldersNestAndLaterFoldersGoToTheMaster) {
  ProjectBuilder builder;
  auto& model = builder.model();
  // 17 folders, all at -6 dB. Per the test name and the note on late, f16 gets no folder slot, so
  // its tracks go straight to the master.
  for (int i = 0; i < 17; ++i) {
    project::FolderBusTrack folder;
    folder.id = "f" + std::to_string(i);
    folder.gain_db = -6.0f;
    model.folder_buses.push_back(folder);
  }
  model.folder_buses[1].parent_folder_id = "f0";  // f1 inside f0
  constant_track(builder, "inner", 0.1f).folder_bus_id = "f1";
  constant_track(builder, "late", 0.1f, 1.0, 1.0).folder_bus_id = "f16";  // no slot
  const WavSamples wav = render_samples(builder.model(), range(0.0, 2.0));
  const float half = std::pow(10.0f, -6.0f / 20.0f);
  const float dry = 0.1f * centre_pan_factor();
  // Folder strips pan centre with the balance law (unity) and apply their gain.
  EXPECT_NEAR(wav.samples[2 * 12000], dry * half * half, 1e-4);
  EXPECT_NEAR(wav.samples[2 * 36000], dry, 1e-5);
}

TEST_F(OfflineMixTest, MuteAndSolo) {
  struct Case {
    bool mute_a;
    bool solo_b;
    float expected;  // in units of one track
  };
  // Muting a drops it, and soloing b silences every track that is not soloed. With both set only b
  // is left, so three of the four cases give one track's level.
  for (const Case c : {Case{false, false, 2.0f}, Case{true, false, 1.0f}, Case{false, true, 1.0f},
                       Case{true, true, 1.0f}}) {
    ProjectBuilder builder;
    constant_track(builder, "a", 0.1f).mute = c.mute_a;
    constant_track(builder, "b", 0.1f).solo = c.solo_b;
    const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
    EXPECT_NEAR(wav.samples[2 * 12000], c.expected * 0.1f * centre_pan_factor(), 1e-5)
        << c.mute_a << c.solo_b;
  }
}

TEST_F(OfflineMixTest, TakeLaneClipsAreNotRendered) {
  ProjectBuilder builder;
  auto& track = constant_track(builder, "a1", 0.1f);
  // A clip with a take lane id is left out of the render, so the output energy is exactly zero.
  clips_of(builder.model(), track.id).audio_clips.front().take_lane_id = "lane-2";
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  EXPECT_EQ(energy(wav.samples), 0.0);
}

TEST_F(OfflineMixTest, AMissingFileFailsTheRender) {
  ProjectBuilder builder;
  add_audio_clip(builder, "a1", audio_clip("gone", dir_ / "gone.wav", 0.0, 1.0));
  const auto outcome = render(builder.model(), range(0.0, 1.0));
  ASSERT_FALSE(outcome);
  // The error names the clip id and path, then wraps the loader's own message.
  EXPECT_EQ(outcome.error(), "load audio clip gone (" + (dir_ / "gone.wav").string() +
                                 "): audio io error: absolute audio file not found: " +
                                 (dir_ / "gone.wav").string());
  // Loading fails before anything is written, so the out folder is never created.
  EXPECT_FALSE(std::filesystem::exists(output().parent_path()));
}

TEST_F(OfflineMixTest, AudioTrackEffectsRunOverTheTrack) {
  struct Case {
    std::vector<project::TrackPlugin> effects;
    float expected;
  };
  // Effects run in order on the track: half then double is unity again, and a bypassed effect
  // passes audio unchanged.
  const Case cases[] = {
      {{}, 1.0f},
      {{plugin_slot("e1", "gain-half")}, 0.5f},
      {{plugin_slot("e1", "gain-half"), plugin_slot("e2", "gain-double")}, 1.0f},
      {{plugin_slot("e1", "gain-half", /*bypassed=*/true)}, 1.0f},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder;
    constant_track(builder, "a1", 0.1f).effects = c.effects;
    const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
    EXPECT_NEAR(wav.samples[2 * 12000], c.expected * 0.1f * centre_pan_factor(), 1e-5)
        << c.effects.size();
  }
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing

#include "korvanel/audio/clip/clip_player_factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/audio_graph/mapped_pcm_source.h"
#include "daw/audio_graph/rubberband_stretcher.h"
#include "daw/audio_graph/soundtouch_stretcher.h"
#include "daw/audio_graph/timeline_pcm_source.h"
#include "daw/audio_graph/varispeed_stretcher.h"
#include "realtime_guard.h"

namespace korvanel::audio::clip {
namespace {

using daw::TempoCurve;
using daw::TempoMap;
using daw::audio_graph::ClipGainPoint;
using daw::audio_graph::ClipPlacement;
using daw::audio_graph::MappedPcmSource;
using daw::audio_graph::PcmBuffer;
using daw::audio_graph::SourceTimeSegment;
using daw::audio_graph::StretchConfig;
using daw::audio_graph::StretchQuality;
using daw::audio_graph::TimelinePcmSource;
using project::AudioClip;
using project::AudioClipWarp;
using project::AudioWarpMarker;
using project::WarpMode;

constexpr std::uint32_t kRate = 48000;

// Frame k holds k + 1 on the left and -(k + 1) on the right, so every output sample names
// the source frame it came from (0 is left for silence).
PcmBuffer ramp(std::uint64_t frames, std::uint32_t source_rate = kRate) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    samples[2 * k] = static_cast<float>(k + 1);
    samples[2 * k + 1] = -static_cast<float>(k + 1);
  }
  return PcmBuffer::from_samples(std::move(samples), source_rate, 2);
}

AudioClipWarp follow(double source_bpm) {
  AudioClipWarp warp;
  warp.mode = WarpMode::follow;
  warp.source_bpm = source_bpm;
  return warp;
}

AudioClip clip_at(double start_beat, double length_beats) {
  AudioClip clip;
  clip.id = "clip-7";
  clip.start_beat = start_beat;
  clip.length_beats = length_beats;
  clip.audio_file = {"project", "a.wav", std::nullopt};
  return clip;
}

// Hands out the exact varispeed double and remembers the configurations asked for.
struct InjectedStretchers {
  std::vector<StretchConfig> configs;

  StretcherFactory factory() {
    return [this](const StretchConfig& config) {
      configs.push_back(config);
      return std::make_unique<daw::audio_graph::VarispeedStretcher>();
    };
  }
};

class ClipPlayerFactoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<daw::MixerSource> compile(const AudioClip& clip, const TempoMap& tempo,
                                            PcmBuffer pcm, bool high_quality = false) {
    return compile_clip_player(make_clip_player_setup(clip, std::move(pcm), tempo, kRate), tempo,
                               high_quality, stretchers_.factory());
  }

  // Renders `frames` frames at `position` into a cleared buffer.
  static std::vector<float> render(daw::MixerSource& source, std::uint64_t position,
                                   std::uint64_t frames) {
    std::vector<float> out(frames * 2, 0.0F);
    source.render_at(position, kRate, out);
    return out;
  }

  InjectedStretchers stretchers_;
};

TEST_F(ClipPlayerFactoryTest, WarpedClipPlaysItsSourceFramesThroughTheStretcher) {
  AudioClip clip = clip_at(1.0, 2.0);
  clip.warp = follow(120.0);
  clip.source_offset_samples = 100;
  const TempoMap tempo = TempoMap::constant(120.0);
  std::unique_ptr<daw::MixerSource> source = compile(clip, tempo, ramp(60000));

  auto* mapped = source->as_any().as<MappedPcmSource>();
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(source->name(), "clip-7");
  const std::vector<SourceTimeSegment> segments(mapped->time_map().segments().begin(),
                                                mapped->time_map().segments().end());
  EXPECT_EQ(segments, (std::vector<SourceTimeSegment>{{24000, 72000, 100.0, 1.0}}));
  EXPECT_EQ(mapped->runtime().max_block(), 8192u);
  ASSERT_EQ(stretchers_.configs.size(), 1u);
  EXPECT_EQ(stretchers_.configs[0].quality, StretchQuality::Live);
  EXPECT_EQ(stretchers_.configs[0].sample_rate, kRate);

  // A block that starts 200 frames early leaves them alone; then frame 100 of the audio.
  const std::vector<float> first = render(*source, 23800, 512);
  for (std::size_t k = 0; k < 200; ++k)
    ASSERT_EQ(first[2 * k], 0.0F) << k;
  for (std::size_t k = 200; k < 512; ++k) {
    ASSERT_EQ(first[2 * k], static_cast<float>(101 + k - 200)) << k;
    ASSERT_EQ(first[2 * k + 1], -static_cast<float>(101 + k - 200)) << k;
  }
  const std::vector<float> second = render(*source, 24312, 512);
  for (std::size_t k = 0; k < 512; ++k)
    ASSERT_EQ(second[2 * k], static_cast<float>(413 + k)) << k;
}

TEST_F(ClipPlayerFactoryTest, HighQualityAsksForTheOfflineStretcher) {
  AudioClip clip = clip_at(0.0, 1.0);
  clip.warp = follow(100.0);
  ASSERT_NE(
      compile(clip, TempoMap::constant(120.0), ramp(100), true)->as_any().as<MappedPcmSource>(),
      nullptr);
  ASSERT_EQ(stretchers_.configs.size(), 1u);
  EXPECT_EQ(stretchers_.configs[0].quality, StretchQuality::Offline);
}

TEST_F(ClipPlayerFactoryTest, FollowAnchorsTrackATempoChangeInsideTheClip) {
  const daw::TempoPoint points[] = {{"", 0.0, 120.0, TempoCurve::step},
                                    {"", 2.0, 60.0, TempoCurve::step}};
  const TempoMap tempo(points, 120.0);
  AudioClip clip = clip_at(0.0, 4.0);
  clip.warp = follow(120.0);
  std::unique_ptr<daw::MixerSource> source = compile(clip, tempo, ramp(100000));
  auto* mapped = source->as_any().as<MappedPcmSource>();
  ASSERT_NE(mapped, nullptr);
  const std::vector<SourceTimeSegment> segments(mapped->time_map().segments().begin(),
                                                mapped->time_map().segments().end());
  EXPECT_EQ(segments,
            (std::vector<SourceTimeSegment>{{0, 48000, 0.0, 1.0}, {48000, 144000, 48000.0, 0.5}}));

  // Up to beat 2 every sample plays its own frame; after it the audio runs at half speed.
  std::vector<float> block;
  for (std::uint64_t position = 0; position < 57600; position += 4800) {
    block = render(*source, position, 4800);
    if (position == 43200) {
      for (std::size_t k = 0; k < 4800; ++k)
        ASSERT_EQ(block[2 * k], 43201.0F + k) << k;
    }
  }
  EXPECT_EQ(mapped->source_cursor(), 52800);
  // The double interpolates: timeline sample 52800 + j sounds source position 50400 + j / 2,
  // late by half a frame.
  for (std::size_t j = 0; j < 4800; ++j) {
    ASSERT_EQ(block[2 * j], 50400.0F + 0.5F * static_cast<float>(j + 1)) << j;
  }
}

TEST_F(ClipPlayerFactoryTest, MarkersCountFileFramesAtTheFileRate) {
  AudioClip clip = clip_at(0.0, 4.0);
  AudioClipWarp warp;
  warp.mode = WarpMode::markers;
  warp.markers = std::vector<AudioWarpMarker>{{"a", 0, -1.0}, {"b", 44100, 3.0}};
  warp.marker_beat_offset = 1.0;
  clip.warp = warp;
  clip.source_offset_samples = 5000;  // not used by markers
  std::unique_ptr<daw::MixerSource> source =
      compile(clip, TempoMap::constant(120.0), ramp(1000, 44100));
  auto* mapped = source->as_any().as<MappedPcmSource>();
  ASSERT_NE(mapped, nullptr);
  // Beats 0..4 play 1 s of the file (48000 frames at the playback rate) over 2 s.
  const std::vector<SourceTimeSegment> segments(mapped->time_map().segments().begin(),
                                                mapped->time_map().segments().end());
  EXPECT_EQ(segments, (std::vector<SourceTimeSegment>{{0, 96000, 0.0, 0.5}}));
}

TEST_F(ClipPlayerFactoryTest, MappedPlayerCarriesGainEnvelopeAndFadesCutToItsSpan) {
  AudioClip clip = clip_at(0.0, 1.0);  // 24000 samples
  clip.warp = follow(60.0);
  clip.gain_db = -6.0F;
  clip.fade_in_samples = 100000;
  clip.fade_in_curve = project::FadeCurve::exponential;
  clip.fade_out_samples = 480;
  clip.gain_envelope = std::vector<project::AudioClipGainPoint>{{"", 0.5, 0.0F}};
  std::unique_ptr<daw::MixerSource> source = compile(clip, TempoMap::constant(120.0), ramp(10));
  auto* mapped = source->as_any().as<MappedPcmSource>();
  ASSERT_NE(mapped, nullptr);
  const daw::audio_graph::ClipGainShape& shape = mapped->gain_shape();
  EXPECT_EQ(shape.gain, std::pow(10.0F, -6.0F / 20.0F));
  EXPECT_EQ(shape.fade_in_frames, 24000u);
  EXPECT_EQ(shape.fade_in_curve, daw::audio_graph::kFadeCurveExponential);
  EXPECT_EQ(shape.fade_out_frames, 480u);
  EXPECT_EQ(shape.fade_out_curve, daw::audio_graph::kFadeCurveLinear);
  EXPECT_EQ(shape.gain_points, (std::vector<ClipGainPoint>{{12000, 1.0F}}));
}

TEST_F(ClipPlayerFactoryTest, UnusableWarpsFallBackToTheTimelinePlayer) {
  AudioClipWarp off = follow(120.0);
  off.mode = WarpMode::off;
  AudioClipWarp without_tempo;
  without_tempo.mode = WarpMode::follow;
  AudioClipWarp one_marker;
  one_marker.mode = WarpMode::markers;
  one_marker.markers = std::vector<AudioWarpMarker>{{"a", 0, 0.0}};
  AudioClipWarp same_beat = one_marker;
  same_beat.markers->push_back({"b", 4800, 0.0});
  struct Case {
    const char* what;
    std::optional<AudioClipWarp> warp;
    double start_beat;
    double length_beats;
    std::uint64_t clip_start;
    std::uint64_t clip_end;
  };
  const Case cases[] = {
      {"no warp", std::nullopt, 1.0, 2.0, 24000, 72000},
      {"mode off", off, 1.0, 2.0, 24000, 72000},
      {"follow without a tempo", without_tempo, 1.0, 2.0, 24000, 72000},
      {"follow at 0 bpm", follow(0.0), 1.0, 2.0, 24000, 72000},
      {"one marker", one_marker, 1.0, 2.0, 24000, 72000},
      {"two markers at one beat", same_beat, 1.0, 2.0, 24000, 72000},
      {"length 0", follow(120.0), 1.0, 0.0, 24000, 24000},
      {"negative length", follow(120.0), 1.0, -2.0, 24000, 24000},
      {"shorter than a sample (empty map)", follow(120.0), 1.0, 1e-6, 24000, 24000},
  };
  for (const Case& c : cases) {
    AudioClip clip = clip_at(c.start_beat, c.length_beats);
    clip.warp = c.warp;
    clip.source_offset_samples = -50;
    std::unique_ptr<daw::MixerSource> source = compile(clip, TempoMap::constant(120.0), ramp(10));
    auto* timeline = source->as_any().as<TimelinePcmSource>();
    ASSERT_NE(timeline, nullptr) << c.what;
    EXPECT_EQ(timeline->placement(), (ClipPlacement{c.clip_start, c.clip_end, -50})) << c.what;
    EXPECT_EQ(source->name(), "clip-7") << c.what;
  }
  EXPECT_TRUE(stretchers_.configs.empty());

  // A clip whose file rate is unknown plays unwarped, even with a usable tempo.
  AudioClip clip = clip_at(0.0, 1.0);
  clip.warp = follow(120.0);
  ASSERT_NE(compile(clip, TempoMap::constant(120.0), ramp(10, 0))->as_any().as<TimelinePcmSource>(),
            nullptr);
}

TEST_F(ClipPlayerFactoryTest, TimelinePlayerHasItsPlacementGainAndFades) {
  AudioClip clip = clip_at(1.0, 1.0);  // samples 24000 .. 48000
  clip.source_offset_samples = -100;
  clip.gain_db = -6.0F;
  clip.fade_in_samples = 480;
  clip.fade_in_curve = project::FadeCurve::equal_power;
  clip.fade_out_samples = 100000;
  clip.fade_out_curve = project::FadeCurve::exponential;
  clip.gain_envelope = std::vector<project::AudioClipGainPoint>{{"", 0.25, -20.0F}};
  std::unique_ptr<daw::MixerSource> source = compile(clip, TempoMap::constant(120.0), ramp(30000));
  auto* timeline = source->as_any().as<TimelinePcmSource>();
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(timeline->placement(), (ClipPlacement{24000, 48000, -100}));
  const daw::audio_graph::ClipGainShape& shape = timeline->gain_shape();
  EXPECT_EQ(shape.gain, std::pow(10.0F, -0.3F));
  EXPECT_EQ(shape.fade_in_frames, 480u);
  EXPECT_EQ(shape.fade_in_curve, daw::audio_graph::kFadeCurveEqualPower);
  EXPECT_EQ(shape.fade_out_frames, 24000u);
  EXPECT_EQ(shape.fade_out_curve, daw::audio_graph::kFadeCurveExponential);
  EXPECT_EQ(shape.gain_points, (std::vector<ClipGainPoint>{{6000, 0.1F}}));
  EXPECT_EQ(timeline->pcm().frame_count, 30000u);

  // The first 100 frames of the clip wait for frame 0 of the audio.
  const std::vector<float> out = render(*source, 24000, 512);
  for (std::size_t k = 0; k < 100; ++k)
    ASSERT_EQ(out[2 * k], 0.0F) << k;
  for (std::size_t k = 100; k < 512; ++k) {
    const float expected = static_cast<float>(k - 99) * shape.gain_at(24000 + k, 24000, 48000);
    ASSERT_EQ(out[2 * k], expected) << k;
  }
}

TEST_F(ClipPlayerFactoryTest, GainBelowTheUnityThresholdIsExactlyOne) {
  for (const float gain_db : {0.0F, 1e-7F, -1e-7F, std::numeric_limits<float>::quiet_NaN()}) {
    AudioClip clip = clip_at(0.0, 1.0);
    clip.gain_db = gain_db;
    std::unique_ptr<daw::MixerSource> source = compile(clip, TempoMap::constant(120.0), ramp(100));
    auto* timeline = source->as_any().as<TimelinePcmSource>();
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->gain_shape().gain, 1.0F) << gain_db;
    EXPECT_FALSE(timeline->gain_shape().has_per_frame_gain());
  }
}

TEST(ClipPlayerFactory, DefaultStretcherIsSoundTouchLiveAndRubberBandOffline) {
  const std::unique_ptr<daw::audio_graph::TimeStretcher> live =
      make_default_stretcher(StretchConfig::live(kRate));
  const auto* sound_touch = dynamic_cast<const daw::audio_graph::SoundTouchStretcher*>(live.get());
  ASSERT_NE(sound_touch, nullptr);
  EXPECT_EQ(sound_touch->config().quality, StretchQuality::Live);
  EXPECT_EQ(sound_touch->config().sample_rate, kRate);

  const std::unique_ptr<daw::audio_graph::TimeStretcher> offline =
      make_default_stretcher(StretchConfig::offline(kRate));
  const auto* rubber_band =
      dynamic_cast<const daw::audio_graph::RubberBandStretcher*>(offline.get());
  ASSERT_NE(rubber_band, nullptr);
  EXPECT_EQ(rubber_band->engine_version(), 3);
}

TEST(ClipPlayerFactory, DefaultStretcherPlaysAWarpedClipWithoutAllocating) {
  // 2 s of a 441 Hz tone at 96 bpm material under a 120 bpm project: 1.25 frames per sample.
  std::vector<float> samples(2 * 2 * kRate);
  for (std::size_t k = 0; k < samples.size() / 2; ++k) {
    const double t = static_cast<double>(k) / kRate;
    const auto value = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * t));
    samples[2 * k] = value;
    samples[2 * k + 1] = value;
  }
  const PcmBuffer pcm = PcmBuffer::from_samples(std::move(samples), kRate, 2);
  AudioClip clip = clip_at(0.0, 2.0);
  clip.warp = follow(96.0);
  const TempoMap tempo = TempoMap::constant(120.0);
  for (const bool high_quality : {false, true}) {
    SCOPED_TRACE(high_quality ? "offline" : "live");
    std::unique_ptr<daw::MixerSource> source =
        compile_clip_player(make_clip_player_setup(clip, pcm, tempo, kRate), tempo, high_quality);
    ASSERT_NE(source->as_any().as<MappedPcmSource>(), nullptr);

    std::vector<float> out(512 * 2, 0.0F);
    double energy = 0.0;
    {
      korvanel::testing::RealtimeGuard guard;
      for (std::uint64_t block = 0; block < 40; ++block) {
        std::fill(out.begin(), out.end(), 0.0F);
        source->render_at(block * 512, kRate, out);
        for (const float sample : out)
          energy += static_cast<double>(sample) * sample;
      }
      EXPECT_EQ(guard.violations(), 0u);
    }
    EXPECT_TRUE(std::isfinite(energy));
    EXPECT_GT(energy, 100.0);
  }
}

}  // namespace
}  // namespace korvanel::audio::clip

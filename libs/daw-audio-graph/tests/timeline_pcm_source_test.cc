#include "daw/audio_graph/timeline_pcm_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "clip_source_test_support.h"
#include "daw/core/thread_role.h"
#include "realtime_guard.h"

namespace daw::audio_graph {
namespace {

using testing::plain_gain;
using testing::ramp_left;
using testing::ramp_pcm;
using testing::ramp_right;

constexpr std::uint32_t kRate = 48000;

// Renders `frames` frames at t0 into a buffer prefilled with `fill`.
std::vector<float> render(TimelinePcmSource& source, std::uint64_t t0, std::size_t frames,
                          float fill = 0.0f) {
  std::vector<float> out(frames * 2, fill);
  source.render_at(t0, kRate, out);
  return out;
}

TEST(TimelinePcmSource, PlaysSourceFramesFromTheOffset) {
  TimelinePcmSource source("clip", ramp_pcm(1000), {1000, 2000, 7}, plain_gain(1.0f));
  // The block starts 100 frames before the clip: those frames keep what they held.
  const std::vector<float> out = render(source, 900, 256, 0.5f);
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_EQ(out[2 * i], 0.5f) << i;
    ASSERT_EQ(out[2 * i + 1], 0.5f) << i;
  }
  for (std::size_t i = 100; i < 256; ++i) {
    const std::int64_t k = 7 + static_cast<std::int64_t>(i - 100);
    ASSERT_EQ(out[2 * i], 0.5f + ramp_left(k)) << i;
    ASSERT_EQ(out[2 * i + 1], 0.5f + ramp_right(k)) << i;
  }
}

TEST(TimelinePcmSource, StopsAtTheClipEnd) {
  TimelinePcmSource source("clip", ramp_pcm(1000), {100, 200, 0}, plain_gain(1.0f));
  const std::vector<float> out = render(source, 150, 100);
  EXPECT_EQ(out[0], ramp_left(50));
  EXPECT_EQ(out[2 * 49], ramp_left(99));
  for (std::size_t i = 50; i < 100; ++i)
    ASSERT_EQ(out[2 * i], 0.0f) << i;
  // Blocks wholly before or after the clip touch nothing.
  EXPECT_EQ(render(source, 0, 100, 0.5f), std::vector<float>(200, 0.5f));
  EXPECT_EQ(render(source, 200, 100, 0.5f), std::vector<float>(200, 0.5f));
}

TEST(TimelinePcmSource, NegativeOffsetDelaysTheAudio) {
  TimelinePcmSource source("clip", ramp_pcm(10000), {48000, 96000, -4800}, plain_gain(1.0f));
  const std::vector<float> out = render(source, 48000, 8192);
  for (std::size_t i = 0; i < 4800; ++i)
    ASSERT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(out[2 * 4800], ramp_left(0));
  EXPECT_EQ(out[2 * 4800 + 1], ramp_right(0));
  EXPECT_EQ(out[2 * 8191], ramp_left(8191 - 4800));
  // A later block continues where the source is by then.
  EXPECT_EQ(render(source, 48000 + 10000, 1)[0], ramp_left(10000 - 4800));
}

TEST(TimelinePcmSource, SourceShorterThanTheClipFallsSilent) {
  struct Case {
    std::int64_t offset;
    std::size_t first_frame;  // of the block that plays source frame 0 .. 49
    std::size_t sounding;     // frames with a source frame
  };
  // A 50-frame source in a 100-frame clip.
  const Case cases[] = {{0, 0, 50},   {45, 0, 5},    {49, 0, 1},    {50, 0, 0},
                        {1000, 0, 0}, {-30, 30, 50}, {-60, 60, 40}, {-100, 100, 0}};
  for (const Case& c : cases) {
    TimelinePcmSource source("clip", ramp_pcm(50), {0, 100, c.offset}, plain_gain(1.0f));
    const std::vector<float> out = render(source, 0, 120);
    for (std::size_t i = 0; i < 120; ++i) {
      const bool sounds = i >= c.first_frame && i < c.first_frame + c.sounding;
      const float expected = sounds ? ramp_left(c.offset + static_cast<std::int64_t>(i)) : 0.0f;
      ASSERT_EQ(out[2 * i], expected) << "offset " << c.offset << " frame " << i;
    }
  }
}

TEST(TimelinePcmSource, ExtremeOffsetsAndPositionsStaySilent) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  TimelinePcmSource far_back("clip", ramp_pcm(10), {0, kMax, kMin}, plain_gain(1.0f));
  EXPECT_EQ(render(far_back, kMax - 64, 64), std::vector<float>(128, 0.0f));
  TimelinePcmSource at_end("clip", ramp_pcm(10), {kMax - 4, kMax, 0}, plain_gain(1.0f));
  // The block end saturates; the clip's four frames play.
  const std::vector<float> out = render(at_end, kMax - 8, 16);
  EXPECT_EQ(out[2 * 4], ramp_left(0));
  EXPECT_EQ(out[2 * 7], ramp_left(3));
  EXPECT_EQ(out[2 * 8], 0.0f);
}

TEST(TimelinePcmSource, FadesShapeTheSamples) {
  struct Case {
    const char* label;
    bool fade_in;
    std::uint8_t curve;
    std::size_t frame;  // from the clip start (fade-in) or from its last frame (fade-out)
    float factor;
  };
  const Case cases[] = {
      {"in linear first", true, kFadeCurveLinear, 0, 0.0f},
      {"in linear half", true, kFadeCurveLinear, 240, 0.5f},
      {"in linear full", true, kFadeCurveLinear, 480, 1.0f},
      {"in equal power half", true, kFadeCurveEqualPower, 240, 0.70710677f},
      {"in exponential half", true, kFadeCurveExponential, 240, 0.25f},
      {"out linear last", false, kFadeCurveLinear, 0, 0.0f},
      {"out linear 480th", false, kFadeCurveLinear, 479, 479.0f / 480.0f},
      {"out linear 481st", false, kFadeCurveLinear, 480, 1.0f},
      {"out equal power half", false, kFadeCurveEqualPower, 240, 0.70710677f},
      {"out exponential half", false, kFadeCurveExponential, 240, 0.25f},
  };
  constexpr std::uint64_t kClipStart = 500;
  constexpr std::uint64_t kClipFrames = 2000;
  for (const Case& c : cases) {
    ClipGainShape shape = plain_gain(0.5f);
    (c.fade_in ? shape.fade_in_frames : shape.fade_out_frames) = 480;
    (c.fade_in ? shape.fade_in_curve : shape.fade_out_curve) = c.curve;
    TimelinePcmSource source("clip", ramp_pcm(4000), {kClipStart, kClipStart + kClipFrames, 0},
                             shape);
    const std::vector<float> out = render(source, kClipStart, kClipFrames);
    const std::size_t i = c.fade_in ? c.frame : kClipFrames - 1 - c.frame;
    const auto k = static_cast<std::int64_t>(i);
    EXPECT_FLOAT_EQ(out[2 * i], ramp_left(k) * 0.5f * c.factor) << c.label;
    EXPECT_FLOAT_EQ(out[2 * i + 1], ramp_right(k) * 0.5f * c.factor) << c.label;
  }
}

TEST(TimelinePcmSource, EnvelopeShapesTheSamples) {
  ClipGainShape shape;
  shape.gain_points = {{10, 1.0f}, {110, 0.0f}, {200, 0.5f}, {200, 2.0f}};
  TimelinePcmSource source("clip", ramp_pcm(1000), {100, 500, 0}, shape);
  const std::vector<float> out = render(source, 100, 400);
  EXPECT_EQ(out[2 * 5], ramp_left(5));                                     // before the first point
  EXPECT_EQ(out[2 * 60], ramp_left(60) * 0.5f);                            // halfway down
  EXPECT_EQ(out[2 * 110], 0.0f);                                           // at the point of 0
  EXPECT_FLOAT_EQ(out[2 * 150], ramp_left(150) * (0.5f * 40.0f / 90.0f));  // rising again
  EXPECT_EQ(out[2 * 200], ramp_left(200) * 2.0f);  // equal offsets: the second point
  EXPECT_EQ(out[2 * 399], ramp_left(399) * 2.0f);
}

TEST(TimelinePcmSource, FastAndPerFramePathsAgree) {
  // A single envelope point of 1.0 forces the per-frame path without changing the factor.
  ClipGainShape per_frame = plain_gain(0.5f);
  per_frame.gain_points = {{0, 1.0f}};
  ASSERT_TRUE(per_frame.has_per_frame_gain());
  TimelinePcmSource fast("fast", ramp_pcm(3000), {100, 2100, -7}, plain_gain(0.5f));
  TimelinePcmSource slow("slow", ramp_pcm(3000), {100, 2100, -7}, per_frame);
  for (const std::uint64_t t0 : {0u, 95u, 1000u, 2050u}) {
    EXPECT_EQ(render(fast, t0, 512, 0.25f), render(slow, t0, 512, 0.25f)) << t0;
  }
}

TEST(TimelinePcmSource, AddsAndIgnoresTheSampleRate) {
  TimelinePcmSource source("clip", ramp_pcm(1000), {0, 1000, 0}, plain_gain(0.5f));
  std::vector<float> once(256, 0.0f);
  source.render_at(10, 44100, once);
  std::vector<float> twice(256, 0.0f);
  source.render_at(10, 96000, twice);
  source.render_at(10, 8000, twice);
  for (std::size_t j = 0; j < once.size(); ++j)
    ASSERT_EQ(twice[j], 2.0f * once[j]) << j;
  EXPECT_EQ(once, render(source, 10, 128));

  // render takes the position from the block's context.
  ProcessContext context;
  context.sample_position = 10;
  context.sample_rate = 22050;
  std::vector<float> from_context(256, 0.0f);
  source.render(context, from_context);
  EXPECT_EQ(from_context, once);
}

TEST(TimelinePcmSource, OddOutputLengthLeavesTheTrailingFloat) {
  TimelinePcmSource source("clip", ramp_pcm(10), {0, 10, 0}, plain_gain(1.0f));
  std::vector<float> out(5, 9.0f);
  source.render_at(0, kRate, out);
  EXPECT_EQ(out, (std::vector<float>{10.0f, 8.0f, 11.0f, 7.0f, 9.0f}));
}

TEST(TimelinePcmSource, SilenceFollowsThePlacement) {
  TimelinePcmSource source("clip", ramp_pcm(10), {1000, 2000, 0}, plain_gain(1.0f));
  struct Case {
    std::uint64_t start;
    std::uint64_t frames;
    bool silent;
  };
  const Case cases[] = {
      {1500, 0, true},   // zero frames, even inside the clip
      {900, 100, true},  // ends exactly at the clip start
      {900, 101, false},
      {1999, 1, false},  // starts on the clip's last frame
      {2000, 50, true},
      {0, std::numeric_limits<std::uint64_t>::max(), false},  // the end saturates
      {3000, std::numeric_limits<std::uint64_t>::max(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source.is_silent_in(c.start, c.frames), c.silent) << c.start << "+" << c.frames;
  }
}

TEST(TimelinePcmSource, AnswersAsAClipSource) {
  TimelinePcmSource source("vocals", ramp_pcm(10), {0, 10, 0}, plain_gain(1.0f));
  MixerSource& mixer_source = source;
  EXPECT_EQ(mixer_source.name(), "vocals");
  EXPECT_EQ(mixer_source.as_any().as<TimelinePcmSource>(), &source);
  EXPECT_TRUE(mixer_source.follows_transport());
  EXPECT_EQ(mixer_source.latency_frames(), 0u);
  EXPECT_FALSE(mixer_source.is_instrument_node());
  EXPECT_FALSE(mixer_source.track_tap_source().has_value());
  EXPECT_FALSE(mixer_source.return_tap_index().has_value());
}

TEST(TimelinePcmSource, PlacementAndGainCanBeExchanged) {
  TimelinePcmSource source("clip", ramp_pcm(100), {0, 100, 0}, plain_gain(1.0f));
  source.set_placement({10, 50, 20});
  ClipGainShape shape = plain_gain(2.0f);
  shape.gain_points = {{0, 1.0f}};
  source.swap_gain_shape(shape);
  EXPECT_EQ(shape, plain_gain(1.0f));  // the previous shape comes back
  const std::vector<float> out = render(source, 0, 60);
  EXPECT_EQ(out[2 * 9], 0.0f);
  EXPECT_EQ(out[2 * 10], ramp_left(20) * 2.0f);
  EXPECT_EQ(out[2 * 50], 0.0f);
  EXPECT_TRUE(source.is_silent_in(0, 10));
}

TEST(TimelinePcmSource, RendersWithoutAllocating) {
  ClipGainShape shaped = plain_gain(0.8f);
  shaped.fade_in_frames = 300;
  shaped.fade_out_frames = 300;
  shaped.fade_out_curve = kFadeCurveEqualPower;
  shaped.gain_points = {{0, 1.0f}, {500, 0.5f}};
  TimelinePcmSource fast("fast", ramp_pcm(5000), {100, 4100, -50}, plain_gain(0.8f));
  TimelinePcmSource slow("slow", ramp_pcm(5000), {100, 4100, -50}, shaped);
  std::vector<float> out(2 * 4096, 0.0f);
  daw::AudioThreadScope audio_thread;
  korvanel::testing::RealtimeGuard guard;
  for (std::uint64_t t0 = 0; t0 < 5000; t0 += 1000) {
    fast.render_at(t0, kRate, out);
    slow.render_at(t0, kRate, out);
    (void)fast.is_silent_in(t0, 4096);
  }
  EXPECT_EQ(guard.violations(), 0u);
}

}  // namespace
}  // namespace daw::audio_graph

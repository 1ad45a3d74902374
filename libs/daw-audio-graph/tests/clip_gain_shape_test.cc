#include "daw/audio_graph/clip_gain_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace daw::audio_graph {
namespace {

// A clip at [1000, 11000) on the timeline.
constexpr std::uint64_t kStart = 1000;
constexpr std::uint64_t kEnd = 11000;

ClipGainShape fade_in(std::uint64_t frames, std::uint8_t curve) {
  ClipGainShape shape;
  shape.fade_in_frames = frames;
  shape.fade_in_curve = curve;
  return shape;
}

ClipGainShape fade_out(std::uint64_t frames, std::uint8_t curve) {
  ClipGainShape shape;
  shape.fade_out_frames = frames;
  shape.fade_out_curve = curve;
  return shape;
}

ClipGainShape envelope(std::vector<ClipGainPoint> points, float gain = 1.0f) {
  ClipGainShape shape;
  shape.gain_points = std::move(points);
  shape.gain = gain;
  return shape;
}

struct GainCase {
  const char* label;
  ClipGainShape shape;
  std::uint64_t offset;  // from the clip start
  float expected;
};

void expect_gains(const std::vector<GainCase>& cases) {
  for (const GainCase& c : cases) {
    EXPECT_FLOAT_EQ(c.shape.gain_at(kStart + c.offset, kStart, kEnd), c.expected)
        << c.label << " at offset " << c.offset;
  }
}

TEST(ClipGainShape, FadeInCurves) {
  expect_gains({
      {"linear first frame", fade_in(480, kFadeCurveLinear), 0, 0.0f},
      {"linear halfway", fade_in(480, kFadeCurveLinear), 240, 0.5f},
      {"linear last faded frame", fade_in(480, kFadeCurveLinear), 479, 479.0f / 480.0f},
      {"linear after", fade_in(480, kFadeCurveLinear), 480, 1.0f},
      {"equal power first frame", fade_in(480, kFadeCurveEqualPower), 0, 0.0f},
      {"equal power halfway", fade_in(480, kFadeCurveEqualPower), 240, 0.70710677f},
      {"equal power after", fade_in(480, kFadeCurveEqualPower), 480, 1.0f},
      {"exponential halfway", fade_in(480, kFadeCurveExponential), 240, 0.25f},
      {"exponential quarter", fade_in(480, kFadeCurveExponential), 120, 0.0625f},
      {"unknown curve is linear", fade_in(480, 7), 120, 0.25f},
  });
}

TEST(ClipGainShape, FadeOutCurves) {
  const std::uint64_t last = kEnd - kStart - 1;
  expect_gains({
      {"linear last frame", fade_out(480, kFadeCurveLinear), last, 0.0f},
      {"linear 480th from the end", fade_out(480, kFadeCurveLinear), last - 479, 479.0f / 480.0f},
      {"linear 481st from the end", fade_out(480, kFadeCurveLinear), last - 480, 1.0f},
      {"linear halfway", fade_out(480, kFadeCurveLinear), last - 240, 0.5f},
      {"equal power halfway", fade_out(480, kFadeCurveEqualPower), last - 240, 0.70710677f},
      {"equal power last frame", fade_out(480, kFadeCurveEqualPower), last, 0.0f},
      {"exponential halfway", fade_out(480, kFadeCurveExponential), last - 240, 0.25f},
  });
}

TEST(ClipGainShape, OverlappingFadesBothApply) {
  ClipGainShape shape;
  shape.fade_in_frames = 8;
  shape.fade_out_frames = 8;
  // A 10-frame clip: at offset 4 the fade-in gives 4/8, the fade-out (6 − 1)/8.
  EXPECT_FLOAT_EQ(shape.gain_at(104, 100, 110), 0.5f * 0.625f);
  EXPECT_FLOAT_EQ(shape.gain_at(100, 100, 110), 0.0f);
  EXPECT_FLOAT_EQ(shape.gain_at(109, 100, 110), 0.0f);
}

TEST(ClipGainShape, EnvelopeInterpolatesBetweenPoints) {
  const std::vector<ClipGainPoint> ramp_down = {{0, 1.0f}, {100, 0.0f}};
  const std::vector<ClipGainPoint> late_start = {{10, 0.5f}, {20, 1.0f}};
  const std::vector<ClipGainPoint> step = {{0, 1.0f}, {50, 0.2f}, {50, 0.8f}, {100, 0.8f}};
  expect_gains({
      {"at the first point", envelope(ramp_down), 0, 1.0f},
      {"halfway", envelope(ramp_down), 50, 0.5f},
      {"at the last point", envelope(ramp_down), 100, 0.0f},
      {"after the last point", envelope(ramp_down), 5000, 0.0f},
      {"before the first point", envelope(late_start), 0, 0.5f},
      {"just before the first point", envelope(late_start), 9, 0.5f},
      {"between late points", envelope(late_start), 15, 0.75f},
      {"towards an equal pair", envelope(step), 49, 1.0f + (0.2f - 1.0f) * 49.0f / 50.0f},
      {"at an equal pair the second wins", envelope(step), 50, 0.8f},
      {"after an equal pair", envelope(step), 75, 0.8f},
      {"single point", envelope({{30, 0.25f}}), 0, 0.25f},
      {"clip gain times envelope", envelope(ramp_down, 0.5f), 50, 0.25f},
  });
}

TEST(ClipGainShape, EnvelopeAndFadesMultiply) {
  ClipGainShape shape = envelope({{0, 0.5f}}, 2.0f);
  shape.fade_in_frames = 100;
  shape.fade_out_frames = 100;
  shape.fade_out_curve = kFadeCurveExponential;
  EXPECT_FLOAT_EQ(shape.gain_at(kStart + 25, kStart, kEnd), 2.0f * 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(shape.gain_at(kEnd - 51, kStart, kEnd), 2.0f * 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(shape.gain_at(kStart + 5000, kStart, kEnd), 1.0f);
}

TEST(ClipGainShape, PerFrameGainOnlyWithFadesOrPoints) {
  ClipGainShape shape;
  shape.gain = 0.5f;
  EXPECT_FALSE(shape.has_per_frame_gain());
  EXPECT_FALSE(fade_in(0, kFadeCurveEqualPower).has_per_frame_gain());
  EXPECT_TRUE(fade_in(1, kFadeCurveLinear).has_per_frame_gain());
  EXPECT_TRUE(fade_out(1, kFadeCurveLinear).has_per_frame_gain());
  EXPECT_TRUE(envelope({{0, 1.0f}}).has_per_frame_gain());
  EXPECT_FLOAT_EQ(shape.gain_at(kStart + 3, kStart, kEnd), 0.5f);
}

}  // namespace
}  // namespace daw::audio_graph

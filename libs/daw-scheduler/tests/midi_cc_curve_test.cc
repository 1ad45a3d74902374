/*
 * Tests sample_midi_cc_curve and shape_curve_fraction through a helper that collects every
 * callback, in call order, into a vector. The sampler is expected to emit each curve point as a
 * non-intermediate sample whose segment_end equals its own value. Moving segments are filled with
 * intermediate samples one twenty-fourth of a quarter apart, each carrying the segment's end
 * value. Segments with no movement (hold shape, equal values, zero or negative span, beats too
 * large to step) yield only their endpoints, and a per-segment cap bounds huge spans.
 */
#include "daw/scheduler/midi_cc_curve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace daw::scheduler {

// Lets gtest print a sample in failure messages as {beat, value[, mid], end segment_end}, so
// ElementsAre mismatches show readable numbers instead of raw bytes.
void PrintTo(const CcCurveSample& sample, std::ostream* out) {
  *out << "{" << sample.beat << ", " << sample.value << (sample.intermediate ? ", mid" : "")
       << ", end " << sample.segment_end << "}";
}

namespace {

using Shape = CcCurveShape;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the sampler and keeps every sample the callback receives, so tests can compare whole
// sequences.
std::vector<CcCurveSample> sample(const std::vector<CcCurvePoint>& points) {
  std::vector<CcCurveSample> samples;
  sample_midi_cc_curve(points, [&samples](const CcCurveSample& s) { samples.push_back(s); });
  return samples;
}

// Builds the expected sample for a curve point: not intermediate, with segment_end equal to the
// point's own value, which is why value is passed twice.
CcCurveSample point(double beat, double value) {
  return {beat, value, false, value};
}

TEST(SampleMidiCcCurve, NoPointsNoCallsAndOnePointOneCall) {
  EXPECT_THAT(sample({}), IsEmpty());
  // One point gives one call even with a curved shape, since no segment follows it.
  EXPECT_THAT(sample({{2.0, 64.0, Shape::Exp}}), ElementsAre(point(2.0, 64.0)));
}

TEST(SampleMidiCcCurve, LinearSegmentIsFilledEveryTwentyFourthOfAQuarter) {
  const std::vector<CcCurveSample> samples =
      sample({{0.0, 0.0, Shape::Linear}, {0.125, 127.0, Shape::Linear}});
  // 0.125 quarters at a step of 1/24 leaves room for intermediates at 1/24 and 2/24 (3/24 is the
  // end itself), so two intermediates plus both points make 4.
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0], point(0.0, 0.0));
  EXPECT_TRUE(samples[1].intermediate);
  EXPECT_DOUBLE_EQ(samples[1].beat, 1.0 / 24.0);
  // Linear value at beat 1/24: 127 × (1/24) / 0.125 = 127/3.
  EXPECT_DOUBLE_EQ(samples[1].value, 127.0 / 3.0);
  EXPECT_EQ(samples[1].segment_end, 127.0);
  EXPECT_TRUE(samples[2].intermediate);
  EXPECT_DOUBLE_EQ(samples[2].beat, 2.0 / 24.0);
  EXPECT_DOUBLE_EQ(samples[2].value, 254.0 / 3.0);
  EXPECT_EQ(samples[3], point(0.125, 127.0));
}

TEST(SampleMidiCcCurve, SegmentsWithoutMovementGiveOnlyTheirEndPoint) {
  struct Case {
    const char* name;
    std::vector<CcCurvePoint> points;
  };
  // Each case gives the sampler a segment with nothing to fill: a hold end, a flat value, a zero
  // span and a negative span.
  const Case cases[] = {
      {"ends at a hold point", {{0.0, 0.0, Shape::Linear}, {1.0, 100.0, Shape::Hold}}},
      {"joins equal values", {{0.0, 50.0, Shape::Linear}, {1.0, 50.0, Shape::SCurve}}},
      {"two points at one beat", {{1.0, 0.0, Shape::Linear}, {1.0, 100.0, Shape::Linear}}},
      {"goes backwards in time", {{2.0, 0.0, Shape::Linear}, {1.0, 100.0, Shape::Linear}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(sample(c.points), ElementsAre(point(c.points[0].beat, c.points[0].value),
                                              point(c.points[1].beat, c.points[1].value)));
  }
}

TEST(SampleMidiCcCurve, CurvesShapeTheIntermediateValues) {
  // Half-way through a one-quarter segment from 0 to 100.
  struct Case {
    Shape shape;
    double expected;
  };
  // At t = 0.5, Exp gives 0.5^2.7 of the rise and ExpInv its mirror. SCurve and an out-of-range
  // shape value (42) are both expected to give the linear 50.
  const Case cases[] = {{Shape::Linear, 50.0},
                        {Shape::Exp, 100.0 * std::pow(0.5, 2.7)},
                        {Shape::ExpInv, 100.0 * (1.0 - std::pow(0.5, 2.7))},
                        {Shape::SCurve, 50.0},
                        {static_cast<Shape>(42), 50.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    const std::vector<CcCurveSample> samples =
        sample({{0.0, 0.0, Shape::Linear}, {1.0, 100.0, c.shape}});
    // The first point, 24 intermediates (repeated addition leaves the last one just below the
    // end) and the end point.
    ASSERT_EQ(samples.size(), 26u);
    EXPECT_LT(samples[24].beat, 1.0);
    // Sample 12 is the twelfth step, at beat 12/24 = 0.5, up to rounding from the summed steps.
    EXPECT_NEAR(samples[12].beat, 0.5, 1e-12);
    EXPECT_NEAR(samples[12].value, c.expected, 1e-9);
  }
  const std::vector<CcCurveSample> s_curve =
      sample({{0.0, 0.0, Shape::Linear}, {1.0, 100.0, Shape::SCurve}});
  // Sample 6 lies at beat 0.25, where the S-curve (3 − 2t)t² gives 0.15625, so 15.625. This checks
  // the S-curve off-centre, where it differs from linear.
  EXPECT_NEAR(s_curve[6].value, 100.0 * (3.0 - 2.0 * 0.25) * 0.25 * 0.25, 1e-9);
}

TEST(ShapeCurveFraction, ClampsTheExponentialEnds) {
  // The exponential shapes pin t below 0 to 0 and t above 1 to 1, so values never leave the
  // segment's range.
  EXPECT_EQ(shape_curve_fraction(Shape::Exp, -0.5), 0.0);
  EXPECT_EQ(shape_curve_fraction(Shape::ExpInv, 1.5), 1.0);
  // Hold gives 0 at any interior t, so the value stays at the start until the end point.
  EXPECT_EQ(shape_curve_fraction(Shape::Hold, 0.7), 0.0);
  EXPECT_EQ(shape_curve_fraction(Shape::Linear, 0.7), 0.7);
}

// Both ends NaN must still be filled like a moving segment: 0.1 quarters gives intermediates at
// 1/24 and 2/24, so four calls in all.
TEST(SampleMidiCcCurve, NotANumberValuesStillFillTheSegment) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CcCurveSample> samples =
      sample({{0.0, nan, Shape::Linear}, {0.1, nan, Shape::Linear}});
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_TRUE(samples[1].intermediate);
  EXPECT_TRUE(std::isnan(samples[1].value));
}

TEST(SampleMidiCcCurve, SegmentsThatCannotBeSteppedEndAtTheirPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  // An endless segment, and one so far out that adding a step no longer moves the beat.
  EXPECT_EQ(sample({{0.0, 0.0, Shape::Linear}, {inf, 1.0, Shape::Linear}}).size(), 2u);
  // Near 1e17, neighbouring doubles are 16 apart, so adding 1/24 leaves the beat unchanged; at
  // most one intermediate is allowed before the segment gives up.
  EXPECT_LE(sample({{1e17, 0.0, Shape::Linear}, {1e17 + 64.0, 1.0, Shape::Linear}}).size(), 3u);
}

TEST(SampleMidiCcCurve, AbsurdSpansProduceABoundedNumberOfValues) {
  std::size_t calls = 0;
  double last_beat = 0.0;
  const std::vector<CcCurvePoint> points = {{0.0, 0.0, Shape::Linear},
                                            {1e12, 127.0, Shape::Linear}};
  sample_midi_cc_curve(points, [&](const CcCurveSample& s) {
    ++calls;
    last_beat = s.beat;
  });
  // 1e12 quarters would take 2.4e13 steps; the cap allows at most kMaxCcCurveStepsPerSegment
  // intermediates plus both endpoints, and the last call must still land exactly on the end beat.
  EXPECT_LE(calls, static_cast<std::size_t>(kMaxCcCurveStepsPerSegment) + 2);
  EXPECT_EQ(last_beat, 1e12);
  // A realistic long segment keeps the fine step (one value more or less from the summed steps).
  const std::size_t long_segment =
      sample({{0.0, 0.0, Shape::Linear}, {10000.0, 1.0, Shape::Linear}}).size();
  // 10000 quarters × 24 gives intermediates at k/24 for k = 1 to 239999, plus two endpoints:
  // 240001. Rounding in the running sum may add one just below the end, giving 240002.
  EXPECT_GE(long_segment, 240001u);
  EXPECT_LE(long_segment, 240002u);
}

}  // namespace
}  // namespace daw::scheduler

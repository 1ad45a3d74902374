#include "daw/core/tempo_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "realtime_guard.h"

namespace daw {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxSamples = std::numeric_limits<std::uint64_t>::max();

TempoPoint step(double beat, double bpm, std::string id = "") {
  return TempoPoint{std::move(id), beat, bpm, TempoCurve::step};
}
TempoPoint linear(double beat, double bpm, std::string id = "") {
  return TempoPoint{std::move(id), beat, bpm, TempoCurve::linear};
}

TEST(TempoNormalization, EmptyListGetsTheAnchorAtTheFallbackTempo) {
  struct Case {
    double fallback;
    double expected_bpm;
  };
  for (const Case c : {Case{90.0, 90.0}, Case{0.0, 120.0}, Case{-5.0, 120.0}, Case{kNan, 120.0},
                       Case{kInf, 120.0}}) {
    const auto points = normalize_tempo_points({}, c.fallback);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], (TempoPoint{"tempo-anchor", 0.0, c.expected_bpm, TempoCurve::step}))
        << c.fallback;
  }
}

TEST(TempoNormalization, SortsReplacesAndAnchors) {
  const std::vector<TempoPoint> input{step(8, 100, "c"), step(4, 90, "a"), linear(4, 95, "b")};
  const auto points = normalize_tempo_points(input, 120);
  // The later point at beat 4 wins wholly; a point at beat 0 with the first tempo comes first.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (TempoPoint{"tempo-anchor", 0, 95, TempoCurve::step}));
  EXPECT_EQ(points[1], linear(4, 95, "b"));
  EXPECT_EQ(points[2], step(8, 100, "c"));
}

TEST(TempoNormalization, GivesEmptyAndRepeatedIdsFreshOnes) {
  const std::vector<TempoPoint> input{step(0, 120, "a"), step(1, 120), step(2, 120, "a"),
                                      step(3, 120, "tempo-anchor:1")};
  const auto points = normalize_tempo_points(input, 120);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].id, "a");
  EXPECT_EQ(points[1].id, "tempo-anchor");
  EXPECT_EQ(points[2].id, "tempo-anchor:2");  // ":1" is taken by a later input point
  EXPECT_EQ(points[3].id, "tempo-anchor:1");
}

TEST(TempoNormalization, NegativeFirstBeatGetsNoAnchorAndNanBeatsAreLeftOut) {
  const std::vector<TempoPoint> input{step(kNan, 60, "lost"), step(-2, 100, "early")};
  const auto points = normalize_tempo_points(input, 120);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0], step(-2, 100, "early"));
}

TEST(TempoMap, RuntimeMapDropsIds) {
  const std::vector<TempoPoint> input{step(4, 90, "x")};
  const TempoMap map(input, 120);
  EXPECT_EQ(map.points(), (std::vector<TempoPoint>{step(0, 90), step(4, 90)}));
  EXPECT_EQ(map.cumulative_seconds(), (std::vector<double>{0.0, 4 * 60.0 / 90}));
  EXPECT_TRUE(map.is_constant());
  EXPECT_DOUBLE_EQ(map.quarters_to_seconds(2), 2 * 60.0 / 90);
}

TEST(TempoMap, StepSegmentsConvertBothWays) {
  const std::vector<TempoPoint> input{step(0, 120), step(4, 60), step(8, 240)};
  const TempoMap map(input, 120);
  EXPECT_FALSE(map.is_constant());
  struct Case {
    double quarters;
    double seconds;
  };
  for (const Case c : {Case{1, 0.5}, Case{4, 2.0}, Case{6, 4.0}, Case{8, 6.0}, Case{12, 7.0}}) {
    EXPECT_DOUBLE_EQ(map.quarters_to_seconds(c.quarters), c.seconds) << c.quarters;
    EXPECT_DOUBLE_EQ(map.seconds_to_quarters(c.seconds), c.quarters) << c.seconds;
  }
  EXPECT_EQ(map.quarters_to_samples(6, 48000), 192000u);
  EXPECT_DOUBLE_EQ(map.samples_to_quarters(192000, 48000), 6.0);
  EXPECT_EQ(map.bpm_at(3.99), 120);
  EXPECT_EQ(map.bpm_at(4), 60);
  EXPECT_EQ(map.bpm_at(100), 240);
}

TEST(TempoMap, LinearRampIntegratesTheTempo) {
  const std::vector<TempoPoint> input{linear(0, 120), step(4, 240)};
  const TempoMap map(input, 120);
  const double ramp_end = std::log(2.0) * 2.0;  // slope 30 bpm per quarter
  EXPECT_NEAR(map.quarters_to_seconds(4), ramp_end, 1e-12);
  EXPECT_NEAR(map.cumulative_seconds()[1], 1.3862943611198906, 1e-12);
  EXPECT_DOUBLE_EQ(map.bpm_at(2), 180);
  EXPECT_DOUBLE_EQ(map.bpm_at(10), 240);
  EXPECT_DOUBLE_EQ(map.bpm_at(kNan), 240);  // reads as the ramp's end
  EXPECT_DOUBLE_EQ(map.bpm_at(-1), 90);     // before the map: the first segment extrapolates
  EXPECT_NEAR(map.seconds_to_quarters(ramp_end), 4.0, 1e-12);
  for (double q : {0.5, 1.0, 2.5, 3.75, 6.0}) {
    EXPECT_NEAR(map.seconds_to_quarters(map.quarters_to_seconds(q)), q, 1e-12) << q;
    EXPECT_NEAR(map.samples_to_quarters(map.quarters_to_samples(q, 48000), 48000), q, 1e-4) << q;
  }
}

TEST(TempoMap, LinearPointBehavesAsAStepWhenTheTempoDoesNotChange) {
  const std::vector<TempoPoint> ramp_free{linear(0, 100), linear(4, 100)};
  const std::vector<TempoPoint> steps{step(0, 100), step(4, 100)};
  EXPECT_EQ(TempoMap(ramp_free, 120).quarters_to_seconds(3),
            TempoMap(steps, 120).quarters_to_seconds(3));
  std::vector<double> out;
  TempoMap(ramp_free, 120).ramp_subdivisions(0, 8, 0.25, out);
  EXPECT_TRUE(out.empty());
}

TEST(TempoMap, OutOfRangeInputsGiveZero) {
  const TempoMap map = TempoMap::constant(120);
  for (double q : {-1.0, 0.0, kNan, kInf, -kInf}) {
    EXPECT_EQ(map.quarters_to_seconds(q), 0.0) << q;
    EXPECT_EQ(map.seconds_to_quarters(q), 0.0) << q;
    EXPECT_EQ(map.quarters_to_samples(q, 48000), 0u) << q;
  }
  EXPECT_EQ(map.quarters_to_samples(4, 0), 0u);
  EXPECT_EQ(map.samples_to_quarters(48000, 0), 0.0);
  // Huge sample values saturate, also those that overflow to infinity: a position past
  // every sample never comes back to the start.
  EXPECT_EQ(map.quarters_to_samples(1e20, 48000), kMaxSamples);
  EXPECT_EQ(map.quarters_to_samples(1e305, 48000), kMaxSamples);
}

TEST(TempoMap, ConstantMapAtCommonRates) {
  const TempoMap map = TempoMap::constant(120);
  EXPECT_EQ(map.quarters_to_samples(1, 48000), 24000u);
  EXPECT_EQ(map.samples_to_quarters(24000, 48000), 1.0);
  EXPECT_EQ(map.quarters_to_samples(1, 44100), 22050u);
  // Rounding is half away from zero: 1/48000 s at 120 bpm is 0.5 samples at 24 kHz.
  EXPECT_EQ(map.quarters_to_samples(1.0 / 48000.0 * 2.0, 24000), 1u);
  EXPECT_EQ(TempoMap::constant(0).points()[0].bpm, 120);
}

TEST(TempoMap, NegativeFirstBeat) {
  const std::vector<TempoPoint> input{step(-2, 60)};
  const TempoMap map(input, 120);
  EXPECT_EQ(map.points().size(), 1u);
  EXPECT_EQ(map.cumulative_seconds()[0], 0.0);
  EXPECT_EQ(map.quarters_to_seconds(-1), 0.0);
  EXPECT_EQ(map.quarters_to_seconds(0), 0.0);
  // Positive positions count from the point at -2.
  EXPECT_DOUBLE_EQ(map.quarters_to_seconds(1), 3.0);
}

TEST(TempoMap, RampSubdivisions) {
  const std::vector<TempoPoint> ramp{linear(0, 120), step(2, 180), linear(4, 180), step(5, 60)};
  const TempoMap map(ramp, 120);

  std::vector<double> out;
  map.ramp_subdivisions(0, 8, 0.25, out);
  EXPECT_EQ(out, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75,  // first ramp
                                      4.25, 4.5, 4.75}));                     // second ramp

  out.assign({99.0});  // appended to, never cleared
  map.ramp_subdivisions(0.5, 1.5, 0.25, out);
  EXPECT_EQ(out, (std::vector<double>{99.0, 0.75, 1.0, 1.25}));

  out.clear();
  map.ramp_subdivisions(2, 2, 0.25, out);
  map.ramp_subdivisions(3, 1, 0.25, out);
  map.ramp_subdivisions(0, 8, 0, out);
  map.ramp_subdivisions(0, 8, -1, out);
  map.ramp_subdivisions(0, 8, kNan, out);
  EXPECT_TRUE(out.empty());

  // A ramp far longer than the window visits only what lies inside it.
  const std::vector<TempoPoint> long_ramp{linear(0, 60), step(1e9, 120)};
  out.clear();
  TempoMap(long_ramp, 120).ramp_subdivisions(10, 11, 0.25, out);
  EXPECT_EQ(out, (std::vector<double>{10.25, 10.5, 10.75}));
}

TEST(TempoMap, ConversionsAreRealtimeSafe) {
  const std::vector<TempoPoint> input{linear(0, 120), step(4, 240), step(16, 90)};
  const TempoMap map(input, 120);
  korvanel::testing::RealtimeGuard guard;
  double sink = 0;
  for (std::uint64_t sample = 0; sample < 48000 * 20; sample += 4801) {
    const double q = map.samples_to_quarters(sample, 48000);
    sink += q + map.bpm_at(q) + static_cast<double>(map.quarters_to_samples(q, 48000));
  }
  EXPECT_GT(sink, 0);
  EXPECT_EQ(guard.violations(), 0u);
}

}  // namespace
}  // namespace daw

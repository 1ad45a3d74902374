// Tempo maps with tempos that are not usable (0, negative, not finite) or absurdly slow: the
// load path drops such points, and a map built from them anyway keeps positions in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "daw/core/tempo_map.h"

namespace daw {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kRate = 48000;

TempoPoint step(double beat, double bpm, std::string id = "") {
  return TempoPoint{std::move(id), beat, bpm, TempoCurve::step};
}
TempoPoint linear(double beat, double bpm, std::string id = "") {
  return TempoPoint{std::move(id), beat, bpm, TempoCurve::linear};
}

TempoMap map_of(std::vector<TempoPoint> points, double fallback_bpm = 120) {
  return TempoMap(points, fallback_bpm);
}

struct DamagedMap {
  const char* name;
  std::vector<TempoPoint> points;
  std::vector<std::string> kept_ids;  // after the load normalizer
};

std::vector<DamagedMap> damaged_maps() {
  return {
      {"zero", {step(0, 120, "a"), step(4, 0, "bad")}, {"a"}},
      {"negative", {step(0, 120, "a"), step(4, -60, "bad")}, {"a"}},
      {"infinite", {step(0, 120, "a"), step(4, kInf, "bad"), step(8, 90, "c")}, {"a", "c"}},
      {"nan", {step(0, 120, "a"), step(4, kNan, "bad"), step(8, 90, "c")}, {"a", "c"}},
      {"tiny", {step(0, 120, "a"), step(4, 1e-300, "slow"), step(8, 90, "c")},
       {"a", "slow", "c"}},
      {"ramp to negative", {linear(0, 120, "a"), step(8, -120, "bad")}, {"a"}},
      {"ramp from zero", {step(0, 0, "bad"), linear(4, 60, "b"), step(8, 120, "c")},
       {"tempo-anchor", "b", "c"}},
  };
}

TEST(TempoDamage, LoadNormalizerDropsPointsWithUnusableTempos) {
  for (const DamagedMap& map : damaged_maps()) {
    std::vector<std::string> ids;
    for (const TempoPoint& point : normalize_tempo_points(map.points, 120)) ids.push_back(point.id);
    EXPECT_EQ(ids, map.kept_ids) << map.name;
  }
}

// Positions never run backwards and never fall back to 0 past the first point, both for a map
// built from the damaged points directly and from what the load normalizer keeps.
TEST(TempoDamage, SamplePositionsStayInOrder) {
  for (const DamagedMap& map : damaged_maps()) {
    for (const bool normalized_first : {false, true}) {
      const TempoMap tempo = normalized_first
                                 ? TempoMap(normalize_tempo_points(map.points, 120), 120)
                                 : TempoMap(map.points, 120);
      std::uint64_t previous = 0;
      for (double beat = 0.25; beat <= 100.0; beat += 0.25) {
        const std::uint64_t sample = tempo.quarters_to_samples(beat, kRate);
        EXPECT_GT(sample, 0u) << map.name << " at beat " << beat;
        EXPECT_GE(sample, previous) << map.name << " at beat " << beat;
        previous = sample;
      }
      double previous_quarters = 0.0;
      for (std::uint64_t sample = kRate / 4; sample <= 100ull * kRate; sample += kRate / 4) {
        const double quarters = tempo.samples_to_quarters(sample, kRate);
        EXPECT_GE(quarters, previous_quarters) << map.name << " at sample " << sample;
        previous_quarters = quarters;
      }
    }
  }
}

TEST(TempoDamage, UnusableTempoInMemoryRunsAtTheTempoBefore) {
  // 120 then 0 at beat 4: beat 5 is one 120-bpm beat after beat 4.
  const TempoMap stopped = map_of({step(0, 120), step(4, 0), step(8, 60)}, 120);
  EXPECT_EQ(stopped.quarters_to_samples(4, kRate), 96000u);
  EXPECT_EQ(stopped.quarters_to_samples(5, kRate), 120000u);
  EXPECT_EQ(stopped.quarters_to_samples(9, kRate), 192000u + 48000u);
  EXPECT_EQ(stopped.bpm_at(6), 0);  // reported as given, for the checks that refuse it

  // -60 at beat 4 puts beat 5 after beat 4.
  const TempoMap backwards = map_of({step(0, 120), step(4, -60)}, 120);
  EXPECT_GT(backwards.quarters_to_samples(5, kRate), backwards.quarters_to_samples(4, kRate));

  // The first segment runs at the fallback.
  const TempoMap first = map_of({step(0, kNan), step(4, 60)}, 90);
  EXPECT_DOUBLE_EQ(first.quarters_to_seconds(3), 2.0);
  EXPECT_DOUBLE_EQ(first.quarters_to_seconds(5), 4 * 60.0 / 90 + 1.0);

  // A ramp toward an unusable tempo holds its start tempo.
  const TempoMap ramp = map_of({linear(0, 120), step(8, -120)}, 120);
  EXPECT_DOUBLE_EQ(ramp.quarters_to_seconds(8), 4.0);
  EXPECT_DOUBLE_EQ(ramp.bpm_at(6), 120);
}

TEST(TempoDamage, AbsurdlySlowTempoSaturatesInsteadOfWrapping) {
  const TempoMap map = map_of({step(0, 120), step(4, 1e-300), step(8, 90)}, 120);
  EXPECT_EQ(map.quarters_to_samples(4, kRate), 96000u);
  EXPECT_EQ(map.quarters_to_samples(5, kRate), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(map.quarters_to_samples(100, kRate), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(map.samples_to_quarters(96000, kRate), 4.0);
  // A constant map that slow: every position past 0 is past every sample.
  EXPECT_EQ(TempoMap::constant(1e-300).quarters_to_samples(1, kRate),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace daw

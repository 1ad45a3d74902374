#include "daw/audio_graph/stretch_lead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "daw/audio_graph/soundtouch_stretcher.h"
#include "daw/audio_graph/varispeed_stretcher.h"
#include "daw/core/thread_role.h"

namespace daw::audio_graph {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

TEST(ModelledStretchLead, PreRollCoversTheInputLatencyTheLeadAndTheStartPadWithinTheCap) {
  struct Case {
    StretchLatency latency;
    double speed;
    std::uint64_t cap;
    StretchLead lead;
  };
  const Case cases[] = {
      {{9177, 5721, 3840}, 1.0, kNoCap, {9177, 5721}},
      {{9177, 5721, 3840}, 0.5, kNoCap, {9177, 1881 + 1920}},
      {{9177, 5721, 3840}, 4.0, kNoCap, {1881 + 15360, 1881 + 15360}},
      {{9177, 5721, 3840}, 4.0, 8000, {8000, 1881 + 15360}},
      {{0, 0, 0}, 2.0, kNoCap, {0, 0}},
      // The start pad goes before the lead, where the input latency does not cover both.
      {{9177, 5721, 3840, 4096}, 1.0, kNoCap, {5721 + 4096, 5721}},
      {{9177, 5721, 3840, 4096}, 0.5, kNoCap, {9177, 1881 + 1920}},
      {{9177, 5721, 3840, 4096}, 1.0, 8000, {8000, 5721}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modelled_stretch_lead(c.latency, c.speed, c.cap), c.lead) << c.speed << " " << c.cap;
  }
}

// The varispeed double's delay line plays the pre-roll's last 40 frames first, then runs at
// the speed 40 output frames late: what comes after the first 40 frames (the clicks) trails
// the end of the pre-roll by 40 × speed source frames, and the measurement finds that within
// an output frame (a click's onset is a whole output frame).
TEST(MeasureStretchLead, FindsTheDelayOfAKnownStretcher) {
  VarispeedStretcher stretcher(StretchLatency{256, 40, 0});
  for (const double speed : {0.25, 0.5, 1.0, 2.0, 4.0}) {
    const std::optional<double> lead = measure_stretch_lead(stretcher, speed, 256);
    ASSERT_TRUE(lead.has_value()) << speed;
    const double output_frame = std::max(1.0, speed);
    EXPECT_NEAR(*lead, 40.0 * speed, output_frame) << speed;
    const StretchLead measured = measured_stretch_lead(stretcher, speed, kNoCap);
    EXPECT_EQ(measured.pre_roll, 256u) << speed;
    EXPECT_NEAR(static_cast<double>(measured.lead), 40.0 * speed, output_frame) << speed;
  }
}

// Plays nothing but silence.
class SilentStretcher final : public TimeStretcher {
 public:
  void reset() override {}
  StretchLatency latency() const override { return {64, 32, 0}; }
  void process(std::span<const float> /*input*/, std::span<float> output) override {
    std::fill(output.begin(), output.end(), 0.0F);
  }
  void seek(std::span<const float> /*input*/, double /*playback_rate*/) override {}
};

TEST(MeasureStretchLead, NoClicksOutOrASpeedOutOfRangeFallsBackToTheModel) {
  SilentStretcher stretcher;
  EXPECT_EQ(measure_stretch_lead(stretcher, 1.0, 64), std::nullopt);
  VarispeedStretcher known(StretchLatency{256, 40, 0});
  for (const double speed : {0.0, -1.0, 1.0 / 32.0, 32.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(measure_stretch_lead(known, speed, 256), std::nullopt) << speed;
  }
  EXPECT_EQ(measured_stretch_lead(stretcher, 2.0, kNoCap), (StretchLead{64, 32}));
  EXPECT_EQ(stretcher.lead_at(2.0, kNoCap), (StretchLead{64, 32}));
}

// At speed 1 SoundTouch's lead is its latency; away from it the measured lead differs from
// the model and the pre-roll still covers it, within the cap. A second clip at the same speed
// gets the same lead without measuring.
TEST(SoundTouchLead, MeasuredAtEachSpeedAndCoveredByThePreRoll) {
  SoundTouchStretcher stretcher(StretchConfig::live(kRate));
  const StretchLatency latency = stretcher.latency();
  const std::uint64_t cap = 32769;
  EXPECT_EQ(stretcher.lead_at(1.0, cap), modelled_stretch_lead(latency, 1.0, cap));
  for (const double speed : {0.25, 0.5, 1.25, 2.0, 4.0}) {
    const StretchLead lead = stretcher.lead_at(speed, cap);
    EXPECT_GE(lead.pre_roll, latency.input) << speed;
    EXPECT_LE(lead.pre_roll, cap) << speed;
    EXPECT_GE(static_cast<std::int64_t>(lead.pre_roll), lead.lead) << speed;
    EXPECT_GT(lead.lead, 0) << speed;

    SoundTouchStretcher another(StretchConfig::live(kRate));
    EXPECT_EQ(another.lead_at(speed, cap), lead) << speed;
  }
  // The model misses SoundTouch's lead at the ends of the range by more than 5 ms.
  EXPECT_GT(
      std::abs(stretcher.lead_at(4.0, cap).lead - modelled_stretch_lead(latency, 4.0, cap).lead),
      240 * 4);
}

TEST(MeasureStretchLeadDeathTest, StopsOnTheAudioThread) {
  EXPECT_DEATH(
      {
        VarispeedStretcher stretcher(StretchLatency{256, 40, 0});
        daw::AudioThreadScope audio_thread;
        measure_stretch_lead(stretcher, 1.0, 256);
      },
      "on the audio thread: measure a stretcher's lead");
}

}  // namespace
}  // namespace daw::audio_graph

/*
 * Tests that a ProcessTimeline validates its cycle and builds a ProcessContext for a block from
 * sample position and rate. The context holds quarters, bar start, meter and tempo, plus the
 * block's own fields. Further cases check error values and their texts, including which check
 * fails first. A real-time guard checks that building contexts and updating the tracker do not
 * allocate. The last test checks that the tracker keeps the last valid musical position when a
 * block's timeline is broken.
 */
#include "daw/audio_api/process_timeline.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "realtime_guard.h"

namespace daw {
namespace {

using Error = ProcessTimelineError;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Empty point lists fall back to 120 BPM and 4/4; the revision defaults to 7.
ProcessTimeline make_timeline(std::vector<TempoPoint> tempo, std::vector<TimeSignaturePoint> meter,
                              std::optional<CycleRange> cycle = std::nullopt,
                              std::uint64_t revision = 7) {
  return ProcessTimeline::create(revision, TempoMap(tempo, 120), TimeSignatureMap(meter, 4, 4),
                                 cycle)
      .value();
}

TEST(ProcessTimeline, DefaultIsConstantFourFourWithoutLoop) {
  const ProcessTimeline timeline;
  EXPECT_EQ(timeline.revision(), 0u);
  EXPECT_FALSE(timeline.cycle().has_value());
  EXPECT_EQ(timeline.tempo(), TempoMap::constant(120));
  EXPECT_EQ(timeline.time_signatures(), TimeSignatureMap::constant(4, 4));

  // 96000 samples at 48000 Hz is 2 s, which is 4 quarters at 120 BPM; a 4/4 bar is 4 quarters, so
  // the bar also starts at 4.
  const auto context = ProcessContext::create(timeline, 96000, 48000, 256, true);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->quarters, 4.0);
  EXPECT_EQ(context->bar_start_quarters, 4.0);
  EXPECT_EQ(context->numerator, 4u);
  EXPECT_EQ(context->denominator, 4u);
  EXPECT_EQ(context->tempo_bpm, 120.0f);
  EXPECT_EQ(context->sample_position, 96000u);
  EXPECT_EQ(context->sample_rate, 48000u);
  EXPECT_EQ(context->frame_count, 256u);
  EXPECT_TRUE(context->is_playing);
  EXPECT_FALSE(context->cycle.has_value());
}

TEST(ProcessContext, FollowsMeterAndTempo) {
  const auto timeline = make_timeline({TempoPoint{"", 0, 120, TempoCurve::step}},
                                      {TimeSignaturePoint{"", 0, 3, 4}}, CycleRange{4, 8, true});
  // 72000 / 48000 = 1.5 s, which is 3 quarters; with 3/4 bars of 3 quarters each, a bar starts
  // exactly there.
  const auto context = ProcessContext::create(timeline, 72000, 48000, 128, false);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->quarters, 3.0);
  EXPECT_EQ(context->bar_start_quarters, 3.0);
  EXPECT_EQ(context->numerator, 3u);
  EXPECT_EQ(context->cycle, (CycleRange{4, 8, true}));

  // Mid-bar and inside a tempo ramp.
  const auto ramp = make_timeline(
      {TempoPoint{"", 0, 120, TempoCurve::linear}, TempoPoint{"", 4, 240, TempoCurve::step}}, {});
  // A linear ramp from 120 to 240 BPM over 4 quarters is at 180 BPM halfway, at quarter 2; the
  // NEAR checks allow for rounding to whole samples.
  const std::uint64_t sample = ramp.tempo().quarters_to_samples(2.0, 48000);
  const auto in_ramp = ProcessContext::create(ramp, sample, 48000, 64, true);
  ASSERT_TRUE(in_ramp);
  EXPECT_NEAR(in_ramp->quarters, 2.0, 1e-4);
  // The empty meter list falls back to 4/4, so quarter 2 lies in the first bar.
  EXPECT_EQ(in_ramp->bar_start_quarters, 0.0);
  EXPECT_NEAR(in_ramp->tempo_bpm, 180.0f, 0.01f);
}

TEST(ProcessContext, ZeroSampleRateSitsAtTheStart) {
  // A zero rate gives position zero whatever the sample position.
  const auto context = ProcessContext::create(ProcessTimeline(), 123456, 0, 64, true);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->quarters, 0.0);
  EXPECT_EQ(context->bar_start_quarters, 0.0);
}

TEST(ProcessContext, ReportsTheFirstFailedCheck) {
  struct Case {
    const char* name;
    ProcessTimeline timeline;
    Error expected;
    const char* text;
  };
  // The last case shows that the tempo is checked before the time signature.
  const Case cases[] = {
      {"zero tempo", make_timeline({TempoPoint{"", 0, 0, TempoCurve::step}}, {}),
       Error{Error::InvalidTempo{0.0f}}, "tempo must be finite and positive: 0"},
      {"negative tempo", make_timeline({TempoPoint{"", 0, -60.5, TempoCurve::step}}, {}),
       Error{Error::InvalidTempo{-60.5f}}, "tempo must be finite and positive: -60.5"},
      {"zero numerator", make_timeline({}, {TimeSignaturePoint{"", 0, 0, 4}}),
       Error{Error::InvalidTimeSignature{0, 4}},
       "time signature must have positive numerator and denominator: 0/4"},
      {"zero tempo wins over zero meter",
       make_timeline({TempoPoint{"", 0, 0, TempoCurve::step}}, {TimeSignaturePoint{"", 0, 3, 0}}),
       Error{Error::InvalidTempo{0.0f}}, "tempo must be finite and positive: 0"},
  };
  for (const auto& c : cases) {
    const auto context = ProcessContext::create(c.timeline, 48000, 48000, 256, true);
    ASSERT_FALSE(context) << c.name;
    EXPECT_EQ(context.error(), c.expected) << c.name;
    EXPECT_EQ(context.error().to_string(), c.text) << c.name;
  }
}

// Numbers print in their shortest form: the float 0.1 prints as 0.1, not with its full binary
// expansion.
TEST(ProcessContext, ErrorTextsUseShortestNumbers) {
  EXPECT_EQ((Error{Error::InvalidMusicalPosition{-0.25}}).to_string(),
            "musical position must be finite and non-negative: -0.25");
  EXPECT_EQ((Error{Error::InvalidBarPosition{kNan}}).to_string(),
            "bar position must be finite and non-negative: NaN");
  EXPECT_EQ((Error{Error::InvalidTempo{0.1f}}).to_string(),
            "tempo must be finite and positive: 0.1");
  EXPECT_EQ((Error{Error::InvalidCycleRange{4, 4}}).to_string(),
            "cycle range must be finite and increasing: 4..4");
}

TEST(ProcessTimeline, CycleValidation) {
  struct Case {
    CycleRange cycle;
    bool valid;
  };
  // -0.0 counts as a non-negative start; an empty range, a reversed range, a negative start and
  // any NaN or infinite bound are all rejected.
  const Case cases[] = {
      {{0, 4, true}, true},     {{-0.0, 4, false}, true},  {{4, 4, true}, false},
      {{5, 4, true}, false},    {{-1, 4, true}, false},    {{kNan, 4, true}, false},
      {{0, kInf, true}, false}, {{0, kNan, false}, false},
  };
  for (const auto& c : cases) {
    const auto timeline = ProcessTimeline::from_maps(TempoMap::constant(120),
                                                     TimeSignatureMap::constant(4, 4), c.cycle);
    EXPECT_EQ(timeline.has_value(), c.valid)
        << c.cycle.start_quarters << ".." << c.cycle.end_quarters;
    if (!timeline) {
      // Compared as text: a NaN bound never compares equal to itself.
      EXPECT_EQ(timeline.error().to_string(),
                (Error{Error::InvalidCycleRange{c.cycle.start_quarters, c.cycle.end_quarters}})
                    .to_string());
    } else {
      // from_maps gives revision 0.
      EXPECT_EQ(timeline->revision(), 0u);
    }
  }
  // create applies the same cycle check, whatever the revision.
  const auto rejected = ProcessTimeline::create(
      3, TempoMap::constant(120), TimeSignatureMap::constant(4, 4), CycleRange{4, 4, true});
  EXPECT_EQ(rejected.error().to_string(), "cycle range must be finite and increasing: 4..4");
}

TEST(ProcessContext, IsBuiltWithoutAllocating) {
  const auto timeline = make_timeline(
      {TempoPoint{"", 0, 120, TempoCurve::linear}, TempoPoint{"", 8, 90, TempoCurve::step}},
      {TimeSignaturePoint{"", 0, 4, 4}, TimeSignaturePoint{"", 2, 7, 8}}, CycleRange{0, 16, true});
  ProcessContextTracker tracker;
  // No violations are allowed while the guard is in scope; the loop is inside that scope.
  korvanel::testing::RealtimeGuard guard;
  // Ten seconds in 512-frame blocks runs past the meter change at quarter 2 and the tempo point at
  // quarter 8, inside the cycle.
  for (std::uint64_t position = 0; position < 48000 * 10; position += 512) {
    const auto context = ProcessContext::create(timeline, position, 48000, 512, true);
    ASSERT_TRUE(context);
    tracker.update(timeline, position, 48000, 512, true);
  }
  EXPECT_EQ(guard.violations(), 0u);
}

TEST(ProcessContextTracker, InvalidBlocksKeepTheLastValidContext) {
  const ProcessTimeline good;
  const auto broken = make_timeline({TempoPoint{"", 0, 0, TempoCurve::step}}, {});
  ProcessContextTracker tracker;

  // Before any valid block the default timeline stands in.
  const ProcessContext& first = tracker.update(broken, 48000, 48000, 256, true);
  EXPECT_EQ(first.quarters, 2.0);
  EXPECT_EQ(first.tempo_bpm, 120.0f);
  ASSERT_TRUE(tracker.last_error().has_value());
  EXPECT_EQ(tracker.last_error()->to_string(), "tempo must be finite and positive: 0");

  // Kept by value, so the comparisons below do not depend on what the tracker's returned reference
  // points at after the next update.
  const ProcessContext valid = tracker.update(good, 96000, 48000, 256, true);
  EXPECT_FALSE(tracker.last_error().has_value());
  EXPECT_EQ(valid.quarters, 4.0);

  // The musical fields stay those of the last valid block, while position, rate, frame count and
  // playing come from this block.
  const ProcessContext& held = tracker.update(broken, 200000, 44100, 128, false);
  EXPECT_EQ(held.quarters, valid.quarters);
  EXPECT_EQ(held.bar_start_quarters, valid.bar_start_quarters);
  EXPECT_EQ(held.tempo_bpm, valid.tempo_bpm);
  EXPECT_EQ(held.sample_position, 200000u);
  EXPECT_EQ(held.sample_rate, 44100u);
  EXPECT_EQ(held.frame_count, 128u);
  EXPECT_FALSE(held.is_playing);
}

}  // namespace
}  // namespace daw

/*
 * Tests turning take segments into clips at a constant 120 bpm and 48000 Hz. It starts with a
 * plain whole-take clip. A table then covers bound clamping, the skip added to source offsets,
 * pass ids, and the rounding, saturation and NaN handling of offsets and times.
 */
#include "korvanel/item_steps/take_segment.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::item_steps {
namespace {

// At 120 bpm one beat is half a second.
const daw::TempoMap kTempo = daw::TempoMap::constant(120.0);

// Every test take shares track, base id, file and rate; only the bounds and the pass split vary.
TakeContext take(std::optional<double> lower = std::nullopt,
                 std::optional<double> upper = std::nullopt, bool split = false) {
  return TakeContext{"track-1", "take-7", "recordings/take 7.wav", 48000, lower, upper, split};
}

TEST(TakeSegmentToAudioClip, WholeTakeClip) {
  // The span 1 s to 3 s is beat 2 to beat 6, so the clip starts at beat 2 and lasts 4 beats.
  const auto out = take_segment_to_audio_clip(take(), kTempo, {1.0, 3.0, 0.0, 0});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->track_id, "track-1");
  project::AudioClip expected;
  expected.id = "clip-take-7";
  expected.name = "Recording";
  expected.audio_file = {"app", "recordings/take 7.wav", std::nullopt};
  expected.start_beat = 2.0;
  expected.length_beats = 4.0;
  expected.source_offset_samples = 0;
  EXPECT_EQ(out->clip, expected);
}

TEST(TakeSegmentToAudioClip, BoundsOffsetsAndPassIds) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // No id means the call must return no clip; the other fields are checked only when a clip comes
  // back.
  struct Case {
    TakeContext context;
    TakeSegment segment;
    std::optional<const char*> id;  // none: no clip
    double start_beat = 0, length_beats = 0;
    std::int64_t offset = 0;
  };
  // A 1/96000 s offset is half a sample at 48000 Hz and rounds to 1. A 2 to 4 s pass with its own
  // 2 s offset starts at beat 4, lasts 4 beats and has an offset of 96000 samples. A -0.5 s offset
  // stays at -24000 because only the skip is clamped at zero.
  const Case cases[] = {
      // Ends before the lower bound, or at it.
      {take(8.0), {0.0, 3.0, 0.0, 0}, std::nullopt},
      {take(8.0), {0.0, 4.0, 0.0, 0}, std::nullopt},
      // Starts at 0 s, clamped up to beat 2: the first second of audio is skipped.
      {take(2.0), {0.0, 3.0, 0.0, 0}, "clip-take-7", 2.0, 4.0, 48000},
      // The skip adds to the segment's own offset.
      {take(2.0), {0.0, 3.0, 0.25, 0}, "clip-take-7", 2.0, 4.0, 60000},
      {take(std::nullopt, 4.0), {1.0, 3.0, 0.0, 0}, "clip-take-7", 2.0, 2.0, 0},
      {take(std::nullopt, 2.0), {1.0, 3.0, 0.0, 0}, std::nullopt},
      // A pre-roll segment before 0 s starts at beat 0.
      {take(), {-1.0, 1.0, 0.0, 0}, "clip-take-7", 0.0, 2.0, 48000},
      {take(std::nullopt, std::nullopt, true),
       {2.0, 4.0, 2.0, 3},
       "clip-take-7-p3",
       4.0,
       4.0,
       96000},
      {take(std::nullopt, std::nullopt, true), {0.0, 1.0, 0.0, 0}, "clip-take-7-p0", 0.0, 2.0, 0},
      // Offsets round, saturate and treat NaN as 0.
      {take(), {0.0, 1.0, 1.0 / 96000.0, 0}, "clip-take-7", 0.0, 2.0, 1},
      {take(),
       {0.0, 1.0, 1e300, 0},
       "clip-take-7",
       0.0,
       2.0,
       std::numeric_limits<std::int64_t>::max()},
      {take(), {0.0, 1.0, nan, 0}, "clip-take-7", 0.0, 2.0, 0},
      {take(), {0.0, 1.0, -0.5, 0}, "clip-take-7", 0.0, 2.0, -24000},
      {take(), {nan, 1.0, 0.0, 0}, "clip-take-7", 0.0, 2.0, 0},
      {take(), {0.0, nan, 0.0, 0}, std::nullopt},
      {take(std::nullopt, 4.0), {0.0, nan, 0.0, 0}, std::nullopt},
      {take(), {2.0, 2.0, 0.0, 0}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto out = take_segment_to_audio_clip(c.context, kTempo, c.segment);
    // Presence must match before the fields are compared, and the assertion ends the test at the
    // first mismatch.
    ASSERT_EQ(out.has_value(), c.id.has_value()) << "case " << i;
    if (!out) continue;
    EXPECT_EQ(out->clip.id, *c.id) << "case " << i;
    EXPECT_DOUBLE_EQ(out->clip.start_beat, c.start_beat) << "case " << i;
    EXPECT_DOUBLE_EQ(out->clip.length_beats, c.length_beats) << "case " << i;
    EXPECT_EQ(out->clip.source_offset_samples, c.offset) << "case " << i;
  }
}

}  // namespace
}  // namespace korvanel::item_steps

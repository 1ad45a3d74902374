#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/recording/take_files.h"

namespace korvanel::recording {
namespace {

constexpr std::uint32_t kRate = 48000;

TakeCommitSettings loop_split(double loop_start, double loop_end,
                              std::optional<double> punch_out = std::nullopt) {
  return {.punch_in = std::nullopt,
          .punch_out = punch_out,
          .split_loop = true,
          .loop_start = loop_start,
          .loop_end = loop_end};
}

TakeCommitSettings punch(double in, std::optional<double> out = std::nullopt) {
  return {.punch_in = in, .punch_out = out, .split_loop = false, .loop_start = 0, .loop_end = 0};
}

// A take at 120 bpm (a beat is half a second) starting at `start_beats`, `seconds` long.
WrittenTake take_at(double start_beats, double seconds) {
  WrittenTake take;
  take.track_id = "Lead Vox";
  take.absolute_path = "/audio/recordings/rec-42-Lead_Vox.wav";
  take.relative_path = "recordings/rec-42-Lead_Vox.wav";
  take.frames = static_cast<std::uint64_t>(seconds * kRate);
  take.start_beats = start_beats;
  take.sample_rate = kRate;
  take.channel_count = 2;
  take.truncated = true;
  return take;
}

struct Expected {
  std::string id_suffix;
  double start_beat;
  double length_beats;
  std::int64_t offset;
};

void expect_clips(const std::vector<protocol::RecordedAudioClip>& clips,
                  const std::vector<Expected>& expected, std::int64_t shift) {
  ASSERT_EQ(clips.size(), expected.size());
  for (std::size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE("clip " + std::to_string(i));
    const auto& clip = clips[i].clip;
    EXPECT_EQ(clip.id, "clip-rec-42-Lead_Vox" + expected[i].id_suffix);
    EXPECT_NEAR(clip.start_beat, expected[i].start_beat, 1e-9);
    EXPECT_NEAR(clip.length_beats, expected[i].length_beats, 1e-9);
    EXPECT_EQ(clip.source_offset_samples, expected[i].offset);
    EXPECT_EQ(clip.name, "Recording");
    EXPECT_EQ(clip.audio_file.source, "app");
    EXPECT_EQ(clip.audio_file.path, "recordings/rec-42-Lead_Vox.wav");
    EXPECT_FALSE(clip.audio_file.hash.has_value());
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_FALSE(clip.fade_in_samples || clip.fade_out_samples || clip.gain_envelope ||
                 clip.warp || clip.take_lane_id);
    EXPECT_EQ(clips[i].track_id, "Lead Vox");
    EXPECT_EQ(clips[i].applied_shift_samples, shift);
    EXPECT_EQ(clips[i].recording.sample_rate, kRate);
    EXPECT_EQ(clips[i].recording.channel_count, 2);
    EXPECT_TRUE(clips[i].recording.truncated);
  }
}

TEST(TakeCommit, SplitsATakePerLoopPass) {
  const auto tempo = daw::TempoMap::constant(120);
  // Loop 4..8 beats (2 s..4 s); the take starts at beat 6 (3 s) and lasts 4.5 s.
  const TakeCommitSettings split = loop_split(4, 8);
  const WrittenTake take = take_at(6, 4.5);
  const auto segments = take_segments(take, 0, tempo, kRate, split);
  ASSERT_EQ(segments.size(), 3u);
  const double expected[3][3] = {{3, 4, 0}, {2, 4, 1}, {2, 3.5, 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segments[i].start_seconds, expected[i][0]);
    EXPECT_EQ(segments[i].end_seconds, expected[i][1]);
    EXPECT_EQ(segments[i].source_offset_seconds, expected[i][2]);
    EXPECT_EQ(segments[i].pass_index, i);
  }
  expect_clips(commit_take_as_clips(take, 0, tempo, kRate, split),
               {{"-p0", 6, 2, 0}, {"-p1", 4, 4, kRate}, {"-p2", 4, 3, 3 * kRate}}, 0);

  // Split off: one clip under the stem's own id.
  expect_clips(commit_take_as_clips(take, 0, tempo, kRate, {}), {{"", 6, 9, 0}}, 0);

  // Ending within a millisecond after the loop end is no second pass.
  const WrittenTake just_over = take_at(6, 1.0005);
  expect_clips(commit_take_as_clips(just_over, 0, tempo, kRate, split), {{"", 6, 2.001, 0}}, 0);
  // Nor does a loop of a millisecond or less split anything.
  const TakeCommitSettings tiny = loop_split(4, 4.001);
  EXPECT_EQ(take_segments(take_at(3, 10), 0, tempo, kRate, tiny).size(), 1u);
}

TEST(TakeCommit, PunchRangeClampsAndSkipsWhatItCuts) {
  const auto tempo = daw::TempoMap::constant(120);
  // Pre-roll of 2 beats from beat 8: the take starts at beat 6; the punch-in gate at beat 8
  // skips one second of the file.
  const WrittenTake preroll = take_at(6, 4);
  expect_clips(commit_take_as_clips(preroll, 0, tempo, kRate, punch(8.0)),
               {{"", 8, 6, kRate}}, 0);
  expect_clips(commit_take_as_clips(preroll, 0, tempo, kRate, punch(8.0, 10.0)),
               {{"", 8, 2, kRate}}, 0);

  // A punch range entirely before the take: no clip.
  const auto none =
      commit_take_as_clips(preroll, 0, tempo, kRate, punch(1.0, 3.0));
  EXPECT_TRUE(none.empty());

  // A split take keeps the indices of the passes the punch range dropped.
  const TakeCommitSettings split_punch = loop_split(4, 8, 7.0);
  const auto clips = commit_take_as_clips(take_at(6, 4.5), 0, tempo, kRate, split_punch);
  expect_clips(clips, {{"-p0", 6, 1, 0}, {"-p1", 4, 3, kRate}, {"-p2", 4, 3, 3 * kRate}}, 0);
}

TEST(TakeCommit, TheLatencyShiftMovesTheTake) {
  const auto tempo = daw::TempoMap::constant(120);
  // 480 samples at 48000 Hz: 10 ms earlier, 0.02 beats.
  expect_clips(commit_take_as_clips(take_at(4, 1), 480, tempo, kRate, {}),
               {{"", 4 - 0.02, 2, 0}}, 480);
  // At the timeline start the clip stays at 0 and the file skips what lies before.
  expect_clips(commit_take_as_clips(take_at(0, 1), 480, tempo, kRate, {}),
               {{"", 0, 2 - 0.02, 480}}, 480);
  // A negative shift (output latency above the rest) moves it later.
  expect_clips(commit_take_as_clips(take_at(4, 1), -960, tempo, kRate, {}),
               {{"", 4 + 0.04, 2, 0}}, -960);
  // An engine rate of 0 counts as 1: a shift of 1 is a whole second.
  const auto clips = commit_take_as_clips(take_at(4, 1), 1, tempo, 0, {});
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_NEAR(clips[0].clip.start_beat, 2.0, 1e-9);
}

TEST(TakeCommit, StemDropsEveryWavEnding) {
  const auto tempo = daw::TempoMap::constant(120);
  WrittenTake take = take_at(0, 1);
  take.relative_path = "recordings/odd.wav.wav";
  const auto clips = commit_take_as_clips(take, 0, tempo, kRate, {});
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].clip.id, "clip-odd");
}

}  // namespace
}  // namespace korvanel::recording

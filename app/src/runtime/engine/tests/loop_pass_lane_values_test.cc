// A loop pass starts with every lane at its value on the loop start, as play after a seek does,
// from the wrap's frame on: the real engine thread and audio runtime on the stepped fake device
// as a real device plays (the engine's turn, then three periods of 256 frames; 48 kHz, 120 bpm:
// a beat is 24000 frames).
//
// The loop is beats 0.5..1.5 and playback starts on its start, so a pass is 24000 frames and
// the wraps fall on frames 24000 and 48000. Track "i"'s lane holds one value from beat 0, before
// the loop, and steps to another on beat 1, halfway through each pass: only the lane's value on
// the loop start, not a breakpoint inside the pass, brings the first value back at the wrap.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation_kinds_support.h"

namespace korvanel::runtime {
namespace {

using namespace timed;

constexpr double kLoopStart = 0.5;
constexpr double kLoopEnd = 1.5;
constexpr std::uint64_t kPass = kBeat;
constexpr std::uint64_t kPasses = 3;
// The lane's step on beat 1, frames into a pass.
constexpr std::uint64_t kStepInPass = kBeat / 2;

// Whether the lane holds its first value at `frame` (from the play start).
bool first_value_at(std::uint64_t frame) {
  return frame % kPass < kStepInPass;
}

// Whether `sample` is off the level `reference` gives (a silence is what a mute has left after
// its settling time: well below any of the levels the lanes give).
bool off_level(float sample, float reference) {
  if (std::fabs(reference) < 1e-6f) return std::fabs(sample) > 1e-4f;
  return std::fabs(sample) < 1e-6f || std::fabs(level_db(sample, reference)) > 0.05;
}

// Whether a frame of the period from `start` sounds off `level`.
bool period_off(const std::vector<float>& left, std::uint64_t start, float level) {
  for (std::uint64_t frame = start; frame < start + kPeriod; ++frame) {
    if (off_level(left[frame], level)) return true;
  }
  return false;
}

// The device's periods whose every frame, and the settling time before them, the lane gives
// one value, and how many of them sound off that value's level somewhere.
struct PeriodCount {
  std::size_t settled = 0;
  std::size_t wrong = 0;
};

PeriodCount count_periods(const std::vector<float>& left, float first_level, float second_level) {
  PeriodCount count;
  const std::uint64_t first_start = (kSettled + kPeriod - 1) / kPeriod * kPeriod;
  for (std::uint64_t start = first_start; start + kPeriod <= kPasses * kPass; start += kPeriod) {
    const bool first = first_value_at(start - kSettled);
    bool steady = true;
    for (std::uint64_t frame = start - kSettled; frame < start + kPeriod && steady; ++frame) {
      steady = first_value_at(frame) == first;
    }
    if (!steady) continue;
    ++count.settled;
    if (period_off(left, start, first ? first_level : second_level)) ++count.wrong;
  }
  return count;
}

// Track "i" with `lane` at its first value from beat 0 and its second from beat 1, playing the
// loop from its start.
void start_loop(PlayRig& rig, const KindLane& lane) {
  ASSERT_NO_FATAL_FAILURE(prepare(rig, lane.strip));
  ProjectBuilder project = kinds_project();
  add_lane(project, lane.target_kind, {{0.0, lane.from}, {1.0, lane.to}}, true);
  rig.start(project, kLoopStart, std::pair{kLoopStart, kLoopEnd});
}

// The fader's lane: 0 dB, then -20 dB.
KindLane fader_lane() {
  return every_kind_lane().front();
}

void play_loop(const KindLane& lane, std::vector<float>& left) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(start_loop(rig, lane));
  rig.play_in_step_to(kPasses * kPass);
  left = rig.left();
  rig.finish();
}

TEST(LoopPassLaneValues, EveryKindPlaysItsLoopStartValueFromTheWrapsFrame) {
  for (const KindLane& lane : every_kind_lane()) {
    SCOPED_TRACE(lane.name);
    std::vector<float> left;
    ASSERT_NO_FATAL_FAILURE(play_loop(lane, left));
    ASSERT_GE(left.size(), kPasses * kPass);
    // The first pass plays the lane as it stands, before any wrap.
    const float first_level = left[kStepInPass - 1000];
    const float second_level = left[kPass - 1000];
    ASSERT_GT(std::fabs(first_level) + std::fabs(second_level), 1e-3f);
    ASSERT_TRUE(std::fabs(first_level) < 1e-6f || std::fabs(second_level) < 1e-6f ||
                std::fabs(level_db(second_level, first_level)) > 1.0)
        << "the lane's two values sound alike";

    const PeriodCount count = count_periods(left, first_level, second_level);
    EXPECT_EQ(count.wrong, 0u) << count.wrong << " of " << count.settled
                               << " settled periods at the wrong value";
    for (std::uint64_t wrap = kPass; wrap < kPasses * kPass; wrap += kPass) {
      const std::optional<std::uint64_t> moved =
          first_move(left, wrap - 2000, wrap + 2000, second_level);
      EXPECT_TRUE(lands_at(moved, wrap))
          << "at the wrap on " << wrap << " the value moved at " << frame_text(moved);
    }
  }
}

// The page's hand takes the fader in the first pass, after the step: the wraps leave the hand's
// -6 dB alone, while the lane would bring its 0 dB back.
TEST(LoopPassLaneValues, AWriteLockedFaderKeepsTheHandsValueAcrossTheWraps) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(start_loop(rig, fader_lane()));
  rig.play_in_step_to(kStepInPass + 2 * kSettled);
  const std::uint64_t held_at = rig.played();
  ASSERT_NO_FATAL_FAILURE(lock_gain(rig.engine(), "i"));
  std::vector<AudioCommand> strip;
  strip.emplace_back(cmd::SetVolume{-6.0f, 0, PlayRig::node()});
  ASSERT_TRUE(rig.audio().send_audio_command(cmd::Batch{std::move(strip)}));
  rig.play_in_step_to(kPasses * kPass);
  const std::vector<float> left = rig.left();
  rig.finish();

  ASSERT_GE(left.size(), kPasses * kPass);
  const float unity = left[kStepInPass - 1000];
  ASSERT_GT(unity, 0.0f);
  EXPECT_NEAR(level_db(left[held_at - 1], unity), -20.0, 0.01) << "the lane's step";
  const std::uint64_t from = held_at + 2 * kSettled;
  const std::optional<std::uint64_t> moved = first_move(left, from, kPasses * kPass, left[from]);
  EXPECT_NEAR(level_db(left[from], unity), -6.0, 0.01) << "the hand's value at " << from;
  EXPECT_EQ(moved, std::nullopt) << "moved at " << frame_text(moved) << " to "
                                 << level_db(left[moved.value_or(from)], unity) << " dB";
}

// The device plays on past the loop end at once, as a busy machine may leave the engine behind
// it: the engine comes to the wrap late, after the clock went back by itself. From its next
// window on, the pass plays the fader's 0 dB of the loop start, not the -20 dB the first pass
// ended on.
TEST(LoopPassLaneValues, AWrapTheEngineComesToLateStillGivesTheLoopStartValues) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(start_loop(rig, fader_lane()));
  // No window handed out so far reaches the loop end.
  rig.play_in_step_to(kPass - 8 * kPeriod);
  rig.play_standing(16);
  const std::uint64_t caught_up = rig.played();
  ASSERT_GT(caught_up, kPass);
  rig.play_in_step_to(kPass + kStepInPass);
  const std::vector<float> left = rig.left();
  rig.finish();

  ASSERT_GE(left.size(), kPass + kStepInPass);
  const float unity = left[kStepInPass - 1000];
  ASSERT_GT(unity, 0.0f);
  EXPECT_NEAR(level_db(left[kPass - 1], unity), -20.0, 0.01) << "the first pass's end";
  std::size_t periods = 0;
  std::size_t wrong = 0;
  for (std::uint64_t start = (caught_up + kStep + kSettled) / kPeriod * kPeriod;
       start + kPeriod <= kPass + kStepInPass; start += kPeriod) {
    ++periods;
    if (period_off(left, start, unity)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << wrong << " of " << periods << " periods off the lane's 0 dB";
}

}  // namespace
}  // namespace korvanel::runtime

// What a turn sends the audio thread must not grow with the project. Each scenario plays a
// project with many automation lanes through the real engine thread and audio runtime on the
// stepped fake device as a real device plays: the engine's turn, then three periods of 256
// frames (48 kHz, 120 bpm: a beat is 24000 frames), so that the ring gets one turn's room per
// 768 frames. Beside each, a control with a handful of lanes gives the same figures.
//
// Track "i" is a constant 0.5 panned hard left, so the left channel shows its level.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timed_play_rig.h"

namespace korvanel::runtime {
namespace {

using namespace timed;

// `tracks` instrument tracks with a fader and a pan lane each, holding one value from beat 0.
void add_flat_lanes(ProjectBuilder& project, int tracks) {
  for (int t = 0; t < tracks; ++t) {
    const std::string track = "f" + std::to_string(t);
    project.add_track(make_instrument_track(track, "fp" + std::to_string(t)));
    for (const char* kind : {"gain", "pan"}) {
      project.add_automation_clip(
          track, make_automation_clip(track + kind, make_target(track, kind), 0.0, 32.0,
                                      {make_automation_point(0.0, 0.5, "hold")}));
    }
  }
}

std::vector<std::uint64_t> frames_from(const std::vector<std::uint64_t>& frames,
                                       std::uint64_t from) {
  std::vector<std::uint64_t> kept;
  for (const std::uint64_t frame : frames) {
    if (frame >= from) kept.push_back(frame);
  }
  return kept;
}

// --- A seek among 200 flat lanes ------------------------------------------------------------
// Notes every 1/32 beat; playing at beat 2, the user seeks to beat 8: every note from there on
// sounds on its own frame.

TEST(BusyProjectTurn, ASeekAmongManyLanesKeepsEveryNoteOnItsFrame) {
  for (const int tracks : {2, 100}) {
    SCOPED_TRACE(std::to_string(2 * tracks) + " flat lanes");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ProjectBuilder project = fader_steps_project({{0.0, 0.0}});
    add_notes(project, 750, 16 * kBeat);
    add_flat_lanes(project, tracks);
    rig.start(project, 0.0);
    rig.play_in_step_to(2 * kBeat);
    const std::uint64_t seek_at = rig.played();
    rig.transport(transport_command::Seek{8.0});
    rig.play_in_step_to(seek_at + 64 * 750);
    rig.finish();

    std::vector<std::uint64_t> expected;
    for (std::uint64_t k = 0; k < 64; ++k) expected.push_back(seek_at + k * 750);
    const std::vector<std::uint64_t> heard =
        frames_from(testing::note_on_frames(rig.notes(), kNoteKey), seek_at);
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint64_t>(heard.begin(), heard.begin() + 64), expected);
  }
}

// --- 100 lanes moving at once -----------------------------------------------------------------
// Track "i" plays a note every half beat and its fader steps to -20 dB on beat 4; the other
// tracks' lanes ramp with a point every 256 frames. After 12 beats, Stop.

TEST(BusyProjectTurn, ManyMovingLanesLeaveNotesStepsAndStopOnTime) {
  for (const int tracks : {4, 50}) {
    SCOPED_TRACE(std::to_string(2 * tracks) + " ramping lanes");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ProjectBuilder project = fader_steps_project({{0.0, 0.0}, {4.0, -20.0}});
    add_notes(project, kBeat / 2, 12 * kBeat);
    add_ramping_lanes(project, {.tracks = tracks});
    rig.start(project, 0.0);
    rig.play_in_step_to(12 * kBeat);
    const std::vector<float> left = rig.stop_and_finish();

    std::vector<std::uint64_t> expected;
    for (std::uint64_t k = 0; k < 24; ++k) expected.push_back(k * kBeat / 2);
    EXPECT_EQ(testing::note_on_frames(rig.notes(), kNoteKey), expected);
    const float unity = left[kBeat];
    ASSERT_GT(unity, 0.0f);
    EXPECT_EQ(first_move(left, kBeat, 12 * kBeat, unity), std::optional<std::uint64_t>(4 * kBeat));
    EXPECT_NEAR(level_db(left[4 * kBeat + kSettled], unity), -20.0, 0.01);
  }
}

// --- A hand under a write lock among 200 lanes ----------------------------------------------
// The fader steps to -20 dB on beat 1. Once the step is handed out, the page locks the track's
// gain (a hand on the fader) and sets -6 dB, or holds the fader still: the hand's value stays,
// and a fader held still keeps the level it had. Once right after a seek to 23040, and once on a
// lane whose first point is the step, so that it has no value before the clock, at 23808.

TEST(BusyProjectTurn, AHandUnderAWriteLockKeepsItsValueAmongManyLanes) {
  const struct {
    const char* name;
    std::vector<std::pair<double, double>> steps;
    bool seek;
  } cases[] = {
      {"in the turn after a seek to 23040", {{0.0, 0.0}, {1.0, -20.0}}, true},
      {"a lane with no value before the clock", {{1.0, -20.0}}, false},
  };
  enum class Hand { kNone, kSetsMinus6, kHoldsStill };
  for (const auto& c : cases) {
    for (const Hand hand : {Hand::kNone, Hand::kSetsMinus6, Hand::kHoldsStill}) {
      SCOPED_TRACE(std::string(c.name) + (hand == Hand::kNone         ? ", control"
                                          : hand == Hand::kSetsMinus6 ? ", locked and set to -6 dB"
                                                                      : ", locked and held still"));
      PlayRig rig;
      ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
      ProjectBuilder project = fader_steps_project(c.steps);
      add_flat_lanes(project, 100);
      rig.start(project, 0.0);
      // The device frame where timeline frame `from` plays.
      std::uint64_t from = 23040;
      std::uint64_t at = 0;
      if (c.seek) {
        rig.play_in_step_to(12000);
        at = rig.played();
        rig.transport(transport_command::Seek{beats(23040)});
      } else {
        from = 23808;
        rig.play_in_step_to(from);
        at = rig.played();
      }
      if (hand != Hand::kNone) {
        ASSERT_NO_FATAL_FAILURE(lock_gain(rig.engine(), "i"));
      }
      if (hand == Hand::kSetsMinus6) {
        std::vector<AudioCommand> strip;
        strip.emplace_back(cmd::SetVolume{-6.0f, 0, PlayRig::node()});
        const auto sent = rig.audio().send_audio_command(cmd::Batch{std::move(strip)});
        ASSERT_TRUE(sent) << "the page's command: " << sent.error();
      }
      rig.play_in_step_to(at + (48000 - from));
      const std::vector<float> left = rig.left();
      rig.finish();

      const float unity = left[10000];
      ASSERT_GT(unity, 0.0f);
      const double expected = hand == Hand::kNone ? -20.0 : hand == Hand::kSetsMinus6 ? -6.0 : 0.0;
      for (const std::uint64_t frame : {24000 + kSettled, 36000ul, 47999ul}) {
        EXPECT_NEAR(level_db(left[at + frame - from], unity), expected, 0.01)
            << "at timeline frame " << frame;
      }
    }
  }
}

// --- Solo with a step handed out ------------------------------------------------------------
// The fader steps to -20 dB on beat 1. The track is soloed (by its node, as the page's strip
// commands solo an instrument track) at 23808, after the step was handed out, or at 36096,
// after it landed. Solo is no hand on the fader: the step lands on its frame and the level
// stays where the lane put it.

TEST(BusyProjectTurn, ASoloLeavesTheFaderWhereTheLanePutsIt) {
  for (const std::uint64_t solo_at : {std::uint64_t{0}, std::uint64_t{23808}, std::uint64_t{36096}}) {
    SCOPED_TRACE(solo_at == 0 ? "control" : "soloed at " + std::to_string(solo_at));
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    rig.start(fader_steps_project({{0.0, 0.0}, {1.0, -20.0}}), 0.0);
    if (solo_at != 0) {
      rig.play_in_step_to(solo_at);
      ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetSolo{true, PlayRig::node()}));
    }
    rig.play_in_step_to(48000);
    const std::vector<float> left = rig.left();
    rig.finish();

    const float unity = left[20000];
    ASSERT_GT(unity, 0.0f);
    EXPECT_EQ(first_move(left, 20000, left.size(), unity), std::optional<std::uint64_t>(24000));
    for (const std::uint64_t frame : {24000 + kSettled, 40000ul, 47999ul}) {
      EXPECT_NEAR(level_db(left[frame], unity), -20.0, 0.01) << "at frame " << frame;
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime

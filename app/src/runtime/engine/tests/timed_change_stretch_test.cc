// Timed changes and the stretch of the timeline they belong to. The engine thread hands
// automation out up to a turn ahead, so a change often waits on the audio thread for its frame;
// whatever ends the stretch it was handed out for (a jump, a pause, a loop change, a bypass, a
// write lock) must not let it land on another one. Each scenario plays through the real engine
// thread and audio runtime on the stepped fake device at 256-frame periods (48 kHz, 120 bpm: a
// beat is 24000 frames), three periods and a whole engine turn at a time, once with the user's
// action and once without it as the control, and checks the exact frame and level.
//
// Track "i" is a constant 0.5 panned hard left, so the left channel shows its level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timed_play_rig.h"

namespace korvanel::runtime {
namespace {

using namespace timed;

// --- Play pressed while already playing ----------------------------------------------------
// The fader steps from 0 dB to -20 dB on beat 1; notes at 23250 and on beat 1. Play is pressed
// again at 23040, after the step and both notes were handed out: nothing may change.

TEST(TimedChangeStretch, PlayWhilePlayingLeavesTheStepAndTheNotesInPlace) {
  for (const bool press : {false, true}) {
    SCOPED_TRACE(press ? "Play pressed again at 23040" : "control");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ProjectBuilder project = fader_steps_project({{0.0, 0.0}, {1.0, -20.0}});
    project.add_midi_clip(
        "i", make_midi_clip("ic", 0.0, 4.0,
                            {make_note(60, beats(23250), 0.05), make_note(62, 1.0, 0.05)}));
    rig.start(project, 0.0);
    rig.play_to(23040);
    if (press) rig.transport(transport_command::Play{});
    rig.play_to(24000 + 2 * kSettled);
    const std::vector<float> left = rig.left();
    rig.finish();

    const float unity = left[20000];
    ASSERT_GT(unity, 0.0f);
    EXPECT_EQ(first_move(left, 20000, left.size(), unity), std::optional<std::uint64_t>(24000));
    EXPECT_NEAR(level_db(left[24000 + kSettled], unity), -20.0, 0.01);
    // Each note once, on its own frame (frames from the Play, which are its samples here).
    EXPECT_EQ(testing::note_on_frames(rig.notes(), 60), std::vector<std::uint64_t>{23250});
    EXPECT_EQ(testing::note_on_frames(rig.notes(), 62), std::vector<std::uint64_t>{24000});
  }
}

// --- A seek while playing in a busy project -------------------------------------------------
// Forty instrument tracks hold notes; the automated track's fader steps to -20 dB 500 frames
// after beat 4. Playing at beat 2, the user seeks to beat 4: the audio thread takes the seek at
// the very next period, and the step lands 500 frames after it. The control has no other tracks.

constexpr std::uint8_t kMarkKey = 72;

TEST(TimedChangeStretch, ASeekInABusyProjectIsTakenAtOnceAndItsStepLands) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "40 instrument tracks holding notes" : "control: track i alone");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ProjectBuilder project = fader_steps_project({{0.0, 0.0}, {4.0 + beats(500), -20.0}});
    project.add_midi_clip("i", make_midi_clip("ic", 0.0, 8.0, {make_note(kMarkKey, 4.0, 0.05)}));
    if (busy) {
      for (int t = 0; t < 40; ++t) {
        const std::string track = "t" + std::to_string(t);
        const std::string plugin = "p" + std::to_string(t);
        project.add_track(make_instrument_track(track, plugin));
        project.add_midi_clip(
            track, make_midi_clip(track + "c", 0.0, 8.0,
                                  {make_note(static_cast<std::uint8_t>(40 + t), 0.0, 8.0)}));
        ASSERT_NO_FATAL_FAILURE(testing::insert_instrument(
            rig.audio(), plugin, track,
            std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 64)));
      }
    }
    rig.start(project, 0.0);
    rig.play_to(47616);
    const std::uint64_t seek_at = rig.played();
    rig.transport(transport_command::Seek{4.0});
    rig.play_to(seek_at + 500 + 2 * kSettled);
    const std::vector<float> left = rig.left();
    rig.finish();

    // The note on beat 4 sounds on the first frame after the seek.
    EXPECT_EQ(testing::note_on_frames(rig.notes(), kMarkKey), std::vector<std::uint64_t>{seek_at});
    const float unity = left[seek_at - 1];
    ASSERT_GT(unity, 0.0f);
    EXPECT_EQ(first_move(left, seek_at - 1, left.size(), unity),
              std::optional<std::uint64_t>(seek_at + 500));
    EXPECT_NEAR(level_db(left[seek_at + 500 + kSettled], unity), -20.0, 0.01);
  }
}

// --- A bypass during a parameter sweep ------------------------------------------------------
// The test gain effect's gain goes from 1.0 to 0.2 over beat 0..1 and then stays. Bypassed at
// beat 0.32 and back at 36096 (beat 1.504): from then on the gain follows the lane, 0.2.

TEST(TimedChangeStretch, AfterABypassTheParameterFollowsTheLane) {
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypassed from beat 0.32 to 1.504" : "control");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(true));
    ProjectBuilder project = timed_project();
    project::InstrumentTrack track = make_instrument_track("i", std::string(kSynth));
    track.effects.emplace_back().id = std::string(kEffect);
    project.add_track(std::move(track));
    project::AutomationTarget target = make_target("i", project::automation_kind::kPluginParam);
    target.plugin_instance_id = std::string(kEffect);
    target.param_id = 0;
    project.add_automation_clip(
        "i", make_automation_clip("i-gain", std::move(target), 0.0, 4.0,
                                  {make_automation_point(0.0, 1.0), make_automation_point(1.0, 0.2),
                                   make_automation_point(4.0, 0.2)}));
    rig.start(project, 0.0);
    rig.play_to(7680);
    if (bypass) {
      ASSERT_TRUE(rig.audio().send_audio_command(
          set_plugin_bypass(PluginTarget::kEffect, 0, PlayRig::node(), true)));
    }
    rig.play_to(36096);
    if (bypass) {
      ASSERT_TRUE(rig.audio().send_audio_command(
          set_plugin_bypass(PluginTarget::kEffect, 0, PlayRig::node(), false)));
    }
    rig.play_to(72000);
    const std::vector<float> left = rig.left();
    rig.finish();

    // Panned hard left, the instrument's 0.5 reaches the left channel whole.
    const float unity = 0.5f;
    for (std::uint64_t frame = 37200; frame <= 70800; frame += 2400) {
      EXPECT_NEAR(left[frame] / unity, 0.2f, 1e-4f) << "gain at frame " << frame;
    }
  }
}

// --- A hand on the fader under a write lock -------------------------------------------------
// The fader steps from 0 dB to -20 dB on beat 1. At 23040, after the step was handed out, the
// page locks the track's gain and sets the fader to -6 dB by hand, as its mixer does (one batch
// of strip commands): the hand's value stays. The control leaves the fader alone.

TEST(TimedChangeStretch, AHandUnderAWriteLockKeepsItsValue) {
  for (const bool hand : {false, true}) {
    SCOPED_TRACE(hand ? "locked and set to -6 dB at 23040" : "control");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    rig.start(fader_steps_project({{0.0, 0.0}, {1.0, -20.0}}), 0.0);
    rig.play_to(23040);
    if (hand) {
      ASSERT_NO_FATAL_FAILURE(lock_gain(rig.engine(), "i"));
      // An instrument track's strip goes to its instrument's node.
      std::vector<AudioCommand> strip;
      strip.emplace_back(cmd::SetVolume{-6.0f, 0, PlayRig::node()});
      ASSERT_TRUE(rig.audio().send_audio_command(cmd::Batch{std::move(strip)}));
    }
    rig.play_to(48000);
    const std::vector<float> left = rig.left();
    rig.finish();

    const float unity = left[20000];
    ASSERT_GT(unity, 0.0f);
    const double expected = hand ? -6.0 : -20.0;
    for (const std::uint64_t frame : {24000 + kSettled, 36000ul, 47999ul}) {
      EXPECT_NEAR(level_db(left[frame], unity), expected, 0.01) << "at frame " << frame;
    }
  }
}

// --- A pause with a step handed out ---------------------------------------------------------
// Playback starts at the insertion marker, beat 0.25 (6000); the fader steps from 0 dB to
// -20 dB on beat 1. Paused at 22896, after the step was handed out: nothing moves while the
// transport stands. Play then starts again from the marker, where the lane says 0 dB.

TEST(TimedChangeStretch, NothingMovesWhilePausedAndPlayFollowsTheLane) {
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused at 22896" : "control");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    rig.start(fader_steps_project({{0.0, 0.0}, {1.0, -20.0}}), 0.25);
    rig.play_to(22896 - 6000);
    const std::uint64_t paused_at = rig.played();
    if (pause) {
      rig.transport(transport_command::Pause{});
      // The transport stands: the engine publishes nothing to wait on, and need not.
      rig.play_standing(4 * kStep / kPeriod);
      const std::vector<float> standing = rig.left();
      const float unity = standing[paused_at - 1];
      ASSERT_GT(unity, 0.0f);
      EXPECT_EQ(first_move(standing, paused_at - 1, standing.size(), unity), std::nullopt)
          << "the level moved while paused";
      rig.transport(transport_command::Play{});
    }
    // Where the timeline stands at 6000: the Play's first frame.
    const std::uint64_t resumed_at = pause ? rig.played() : 0;
    rig.play_to(resumed_at + (24000 - 6000) + 2 * kSettled);
    const std::vector<float> left = rig.left();
    rig.finish();

    // From the (re)start at 6000: 0 dB until the step on beat 1, -20 dB after it.
    const float unity = left[100];
    ASSERT_GT(unity, 0.0f);
    EXPECT_NEAR(level_db(left[resumed_at + 2400], unity), 0.0, 0.01) << "at 8400";
    EXPECT_NEAR(level_db(left[resumed_at + 17984], unity), 0.0, 0.01) << "at 23984";
    EXPECT_EQ(first_move(left, resumed_at + 100, left.size(), unity),
              std::optional<std::uint64_t>(resumed_at + 18000));
  }
}

// --- The loop switched off while the next pass is handed out --------------------------------
// Loop beat 0.5..1.17 (12000..28080), playing from its start; the fader is full from 0.5 and
// silent from 0.835. The loop goes off at 27360, after the next pass's "full" point was handed
// out: there is no wrap, and past the old loop end the lane says silent.

TEST(TimedChangeStretch, ALoopSwitchedOffLeavesNoChangeOfThePassThatWillNotPlay) {
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off ? "loop off at 27360" : "control: the loop plays on");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ProjectBuilder project = fader_steps_project({{0.5, 0.0}, {0.835, -100.0}});
    rig.start(project, 0.5, std::pair{0.5, 1.17});
    rig.play_to(27360 - 12000);
    if (off) rig.transport(transport_command::SetLoopRange{false, 0.5, 1.17});
    rig.play_to(28080 - 12000 + 4 * kStep);
    const std::vector<float> left = rig.left();
    rig.finish();

    const std::uint64_t old_end = 28080 - 12000;
    const float level =
        *std::max_element(left.begin() + static_cast<std::ptrdiff_t>(old_end), left.end(),
                          [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    if (off) {
      EXPECT_LT(std::fabs(level), 1e-4f)
          << "sound past the old loop end, first at "
          << first_move(left, old_end - 1, left.size(), 0.0f).value_or(0);
    } else {
      // The next pass starts at the loop start, full.
      EXPECT_EQ(first_move(left, old_end - 1, left.size(), 0.0f), old_end);
      EXPECT_GT(std::fabs(left[old_end + kSettled]), 0.1f);
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime

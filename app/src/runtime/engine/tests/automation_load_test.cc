// Automation that outgrows the room of a turn's list or of the mixer's store of waiting changes
// still plays each lane at its frames and in order. Each scenario plays through the real engine
// thread and audio runtime on the stepped fake device as a real device plays (the engine's turn,
// then 16 ms of periods; 48 kHz, 120 bpm: a beat is 24000 frames), beside a control with no
// other lanes.
//
// Track "i" is a constant 0.5 panned hard left, so the left channel shows its level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "timed_play_rig.h"

namespace korvanel::runtime {
namespace {

using namespace timed;

// Track "i" whose fader falls from 0 dB to -20 dB over frames 0..`until`, linear in dB with a
// point every 256 frames, and holds -20 dB after.
ProjectBuilder fade_project(std::uint64_t until) {
  std::vector<std::pair<double, double>> points;
  for (std::uint64_t frame = 0; frame < until; frame += 256) {
    points.emplace_back(beats(frame),
                        -20.0 * static_cast<double>(frame) / static_cast<double>(until));
  }
  points.emplace_back(beats(until), -20.0);
  return fader_steps_project(points, 16.0, std::nullopt);
}

// How far `side` at `frame` lags behind `lane` (a falling level): frames back to where the lane
// was as loud.
std::uint64_t frames_behind(const std::vector<float>& side, const std::vector<float>& lane,
                            std::uint64_t frame) {
  std::uint64_t at = frame;
  while (at > 0 && std::fabs(lane[at]) < std::fabs(side[frame])) --at;
  return frame - at;
}

// A silent clip on each ramping audio track, joined to the track's key as the clip jobs
// register one, so that every change by the track's key also waits on the clip's strip.
void register_silent_clips(PlayRig& rig, int tracks) {
  for (int t = 0; t < tracks; ++t) {
    cmd::RegisterClipNode clip;
    clip.node = daw::runtime_id_from_str("rc" + std::to_string(t));
    clip.source = std::make_unique<testing::ConstantSource>(0.0f);
    clip.parts = daw::mixer::NodeParts::complete();
    clip.key = daw::mixer::make_shared_text(ramping_track(t));
    clip.link_parts = daw::mixer::NodeParts::complete();
    const auto sent = rig.audio().send_audio_command(std::move(clip));
    ASSERT_TRUE(sent) << ramping_track(t) << ": " << sent.error();
    // The callback takes the commands (the ring holds 64) and what it hands back is released.
    if (t % 16 == 15) {
      rig.play_standing(1);
      auto runtime = rig.audio().runtime_slot().lock();
      ASSERT_TRUE(runtime && **runtime);
      (**runtime)->drain_reclaimed();
    }
  }
}

// --- More breakpoints in a turn than its list holds -------------------------------------------
// 200 tracks whose fader and pan hold a point every 64 frames over beats 0..4: about 4800 points
// in each 768-frame turn, more than a turn's list of 4096. Track "i" plays a note every half
// beat while its fader falls 0 -> -20 dB over beats 0..8; after 5 beats, Stop. Its level follows
// the lane as in the control, and notes and the Stop keep their frames.

TEST(AutomationLoad, MoreBreakpointsThanATurnHoldsLeaveEveryLaneOnItsFrames) {
  constexpr std::uint64_t kEnd = 5 * kBeat;
  std::vector<float> control;
  for (const int tracks : {0, 200}) {
    SCOPED_TRACE(tracks == 0 ? std::string("control")
                             : std::to_string(2 * tracks) + " lanes, a point every 64 frames");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ProjectBuilder project = fade_project(8 * kBeat);
    add_notes(project, kBeat / 2, kEnd);
    add_ramping_lanes(project, {.tracks = tracks, .every = 64, .until_beats = 4.0});
    rig.start(project, 0.0);
    rig.play_in_step_to(kEnd);
    const std::vector<float> left = rig.stop_and_finish();

    std::vector<std::uint64_t> expected;
    for (std::uint64_t k = 0; k < 10; ++k) expected.push_back(k * kBeat / 2);
    EXPECT_EQ(testing::note_on_frames(rig.notes(), kNoteKey), expected);
    ASSERT_GE(left.size(), kEnd);
    if (tracks == 0) {
      control = left;
      continue;
    }
    ASSERT_GE(control.size(), kEnd);
    for (const double beat : {0.5, 2.0, 3.85, 4.6}) {
      const auto frame = static_cast<std::uint64_t>(beat * kBeat);
      EXPECT_NEAR(level_db(left[frame], control[frame]), 0.0, 0.05)
          << "at beat " << beat << ": " << frames_behind(left, control, frame)
          << " frames behind the lane";
    }
  }
}

// --- A full store of waiting changes ----------------------------------------------------------
// At a 1024-frame buffer the engine hands automation out 1792 frames ahead, and each change by a
// track's key waits on the key's node and on every node joined to it. 550 audio tracks, each
// with a clip, whose fader ramps with a point every 256 frames then keep more changes waiting
// than the mixer's store of 4096 holds, while a turn's breakpoints (at most 3857) still fit its
// list. Track "i"'s fader falls 0 -> -20 dB over 48640 frames and holds. The clock moves a
// period at a time, so each turn's window ends 768 frames past a period's start: the fade's last
// point comes 640 frames into its window, among the turn's last changes. The level never rises,
// and from the fade's end it stays at -20 dB, as in the control.

TEST(AutomationLoad, AFullStoreOfWaitingChangesKeepsAFadeInOrder) {
  constexpr std::uint32_t kBuffer = 1024;
  constexpr std::uint64_t kFadeEnd = 2 * kBeat + 640;
  constexpr std::uint64_t kEnd = 4 * kBeat;
  float unity = 0.0f;
  for (const int tracks : {0, 550}) {
    SCOPED_TRACE(tracks == 0 ? std::string("control")
                             : std::to_string(tracks) + " ramping audio tracks");
    PlayRig rig(kBuffer);
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ASSERT_NO_FATAL_FAILURE(register_silent_clips(rig, tracks));
    ProjectBuilder project = fade_project(kFadeEnd);
    add_ramping_lanes(project, {.tracks = tracks, .pan = false, .audio = true});
    rig.start(project, 0.0);
    {
      auto runtime = rig.audio().runtime_slot().lock();
      ASSERT_TRUE(runtime && **runtime);
      ASSERT_EQ((**runtime)->stream_format().buffer_frames, kBuffer);
    }
    rig.play_in_step_to(kEnd);
    const std::vector<float> left = rig.left();
    rig.finish();

    ASSERT_GE(left.size(), kEnd);
    // The control's level before the fade.
    if (tracks == 0) unity = left[0];
    ASSERT_GT(unity, 0.0f);
    // Along the fade and after it the level only falls: an older value landing after a newer
    // one lifts it above the lowest level before it.
    float lowest = std::fabs(left[0]);
    std::optional<std::uint64_t> first_rise;
    double largest = 0.0;
    std::uint64_t largest_at = 0;
    for (std::uint64_t frame = 1; frame < kEnd; ++frame) {
      lowest = std::min(lowest, std::fabs(left[frame]));
      const double rise = level_db(left[frame], lowest);
      if (rise <= 1e-4) continue;
      if (!first_rise) first_rise = frame;
      if (rise > largest) {
        largest = rise;
        largest_at = frame;
      }
    }
    EXPECT_EQ(first_rise, std::nullopt)
        << "the level rises up to " << largest << " dB above the lowest before it (at frame "
        << largest_at << ")";
    for (const std::uint64_t frame : {kFadeEnd + kSettled, 3 * kBeat, kEnd - 1}) {
      EXPECT_NEAR(level_db(left[frame], unity), -20.0, 0.01) << "at frame " << frame;
    }
  }
}

// --- More lanes than a chase's list holds ---------------------------------------------------
// 2100 audio tracks whose fader and pan hold one point, on beat 0: 4200 lanes, more than the
// player's list of 4096 holds at once. Track "i"'s mute lane, which sorts after all of them,
// sounds from beat 0 and mutes on beat 1. Loop beats 0.5..1.5 from the loop start, three passes:
// at each wrap the lanes' values on the loop start go out, the mute's last of them, and track
// "i" sounds in the first half of every pass and is silent in the second.

TEST(AutomationLoad, MoreLanesThanAChaseListHoldsEachGetTheirValueAtAWrap) {
  constexpr int kTracks = 2100;
  constexpr std::uint64_t kPass = kBeat;
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
  ProjectBuilder project = timed_project();
  project.add_track(make_instrument_track("i", std::string(kSynth)));
  project.add_automation_clip(
      "i", make_automation_clip("i-mute", make_target("i", "mute"), 0.0, 16.0,
                                {make_automation_point(0.0, 0.0, "hold"),
                                 make_automation_point(1.0, 1.0, "hold")}));
  add_ramping_lanes(project,
                    {.tracks = kTracks, .every = kBeat, .until_beats = 0.25, .audio = true});
  rig.start(project, 0.5, std::pair{0.5, 1.5});
  rig.play_in_step_to(3 * kPass);
  const std::vector<float> left = rig.left();
  rig.finish();

  ASSERT_GE(left.size(), 3 * kPass);
  std::vector<std::string> off;
  for (std::uint64_t pass = 0; pass < 3; ++pass) {
    const std::uint64_t sounding = pass * kPass + kPass / 4;
    const std::uint64_t muted = pass * kPass + 3 * kPass / 4;
    if (std::fabs(left[sounding]) < 0.1f) off.push_back("silent at " + std::to_string(sounding));
    if (std::fabs(left[muted]) > 1e-4f) off.push_back("sounding at " + std::to_string(muted));
  }
  EXPECT_TRUE(off.empty()) << ::testing::PrintToString(off);
}

}  // namespace
}  // namespace korvanel::runtime

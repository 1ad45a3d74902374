// What the page changes on a strip while the project plays reaches the mix whichever way it
// travels, and leaves every other control's lane playing. Each scenario plays through the real
// engine thread and audio runtime on the stepped fake device as a real device plays (the
// engine's turn, then three periods of 256 frames; 48 kHz, 120 bpm: a beat is 24000 frames).
//
// The project mirror pushes a strip edit as one `cmd::Batch` holding the fields that changed;
// the page's own strip commands send each one alone. Both roads are tried side by side.
//
// Track "i" is a constant 0.5 panned hard left, so the left channel shows its level (with what
// its send brings back through return 1).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/mixer_parts.h"
#include "timed_play_rig.h"

namespace korvanel::runtime {
namespace {

using namespace timed;

constexpr std::uint8_t kReturn = 1;

enum class Road { kAlone, kBatch };

const char* road_name(Road road) {
  return road == Road::kAlone ? "each command alone" : "in one batch, as the mirror pushes";
}

// Sends the commands as the road says.
void send_strip(PlayRig& rig, Road road, std::vector<AudioCommand> commands) {
  if (road == Road::kBatch) {
    ASSERT_TRUE(rig.audio().send_audio_command(cmd::Batch{std::move(commands)}));
    return;
  }
  for (AudioCommand& command : commands) {
    ASSERT_TRUE(rig.audio().send_audio_command(std::move(command)));
  }
}

// Track "i"'s sends as the page sends them.
AudioCommand sends_of_i(std::vector<daw::mixer::SendEntry> sends) {
  return cmd::SetTrackSends{PlayRig::node(), daw::mixer::SendList(sends.begin(), sends.end())};
}

// A track's values as the page's install gives them: 0 dB, centre, unmuted, not soloed.
std::vector<AudioCommand> strip_commands_of(const char* track) {
  const auto key = [&] { return daw::mixer::make_shared_text(track); };
  std::vector<AudioCommand> list;
  list.emplace_back(cmd::SetVolumeByKey{0.0f, 0, key()});
  list.emplace_back(cmd::SetPanByKey{0.0f, 0, key()});
  list.emplace_back(cmd::SetMuteByKey{false, key()});
  list.emplace_back(cmd::SetSoloByKey{false, key()});
  return list;
}

std::vector<AudioCommand> commands(AudioCommand first) {
  std::vector<AudioCommand> list;
  list.push_back(std::move(first));
  return list;
}

std::vector<AudioCommand> commands(AudioCommand first, AudioCommand second) {
  std::vector<AudioCommand> list = commands(std::move(first));
  list.push_back(std::move(second));
  return list;
}

// --- Sends ------------------------------------------------------------------------------------
// Before playing, the page sets track "i"'s pan and its post-fader send to return 1 at 0 dB
// (the project's install); while playing it lowers the send to -6 dB, removes it, brings it back
// (an undo), and then a solo elsewhere brings a new plan. Each is heard from the period it was
// sent in, by either road, and a later plan keeps it.

TEST(StripEditsWhilePlaying, ASendIsHeardWhicheverRoadItTakes) {
  const daw::mixer::SendEntry at_0_db{1.0f, 1.0f, kReturn, true};
  const daw::mixer::SendEntry at_minus_6_db{0.5f, 1.0f, kReturn, true};
  struct Edit {
    const char* name;
    std::vector<daw::mixer::SendEntry> sends;
    double expected_db;  // over the track without a send
  };
  const std::vector<Edit> edits = {
      {"the send lowered to -6 dB", {at_minus_6_db}, 20.0 * std::log10(1.5)},
      {"the send removed", {}, 0.0},
      {"the send brought back", {at_0_db}, 20.0 * std::log10(2.0)},
  };
  constexpr std::uint64_t kEvery = kBeat / 2;
  for (const Road road : {Road::kAlone, Road::kBatch}) {
    SCOPED_TRACE(road_name(road));
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ASSERT_NO_FATAL_FAILURE(send_strip(
        rig, road, commands(cmd::SetPan{-1.0f, 0, PlayRig::node()}, sends_of_i({at_0_db}))));
    ProjectBuilder project = timed_project();
    project.add_track(make_instrument_track("i", std::string(kSynth)));
    rig.start(project, 0.0);
    std::vector<std::uint64_t> sent_at;
    rig.play_in_step_to(kEvery);
    for (const Edit& edit : edits) {
      sent_at.push_back(rig.played());
      ASSERT_NO_FATAL_FAILURE(send_strip(rig, road, commands(sends_of_i(edit.sends))));
      rig.play_in_step_to(rig.played() + kEvery);
    }
    // A plan of its own after the last edit: a solo switched off on the track.
    const std::uint64_t plan_at = rig.played();
    ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetSolo{false, PlayRig::node()}));
    rig.play_in_step_to(plan_at + kEvery);
    const std::vector<float> left = rig.left();
    rig.finish();

    EXPECT_NEAR(level_db(left[kEvery - kSettled], 0.5f), 20.0 * std::log10(2.0), 0.01)
        << "the install's send";
    for (std::size_t e = 0; e < edits.size(); ++e) {
      const std::uint64_t settled = sent_at[e] + kSettled;
      EXPECT_NEAR(level_db(left[settled], 0.5f), edits[e].expected_db, 0.01)
          << edits[e].name << ", at " << settled;
      const std::optional<std::uint64_t> moved =
          first_move(left, sent_at[e] - kPeriod, settled, left[sent_at[e] - kPeriod]);
      EXPECT_EQ(moved, std::optional<std::uint64_t>(sent_at[e])) << edits[e].name;
    }
    EXPECT_NEAR(level_db(left[plan_at + kEvery - 1], 0.5f), 20.0 * std::log10(2.0), 0.01)
        << "after a later plan";
  }
}

// --- One control's edit leaves another control's lane playing ---------------------------------
// A lane of track "i" (the fader, or the pan) steps or ramps; right after the turn that handed
// its next change out, the page edits the other control to the value it already has, by either
// road. The lane plays on as in the control without the edit. A hand on the lane's own control
// still ends the lane's waiting changes, as a value for now does.

constexpr std::uint64_t kEditAt = 23040;
constexpr std::uint64_t kEnd = 2 * kBeat;

enum class Lane { kFaderStep, kFaderRamp, kPanStep, kPanRamp };

const char* lane_name(Lane lane) {
  switch (lane) {
    case Lane::kFaderStep:
      return "fader lane 0 -> -20 dB at beat 1";
    case Lane::kFaderRamp:
      return "fader lane 0 -> -20 dB over beats 0..2";
    case Lane::kPanStep:
      return "pan lane left -> centre at beat 1";
    case Lane::kPanRamp:
      return "pan lane left -> centre over beats 0..2";
  }
  return "";
}

bool fader_lane(Lane lane) {
  return lane == Lane::kFaderStep || lane == Lane::kFaderRamp;
}

ProjectBuilder lane_project(Lane lane) {
  const bool step = lane == Lane::kFaderStep || lane == Lane::kPanStep;
  const double to_beat = step ? 1.0 : 2.0;
  ProjectBuilder project = timed_project();
  project.add_track(make_instrument_track("i", std::string(kSynth)));
  const std::string_view kind =
      fader_lane(lane) ? project::automation_kind::kGain : project::automation_kind::kPan;
  const double from = fader_lane(lane) ? fader(0.0) : 0.0;
  const double to = fader_lane(lane) ? fader(-20.0) : 0.5;
  std::vector<project::AutomationPoint> points;
  const std::optional<std::string> curve = step ? std::optional<std::string>("hold") : std::nullopt;
  points.push_back(make_automation_point(0.0, from, curve));
  points.push_back(make_automation_point(to_beat, to, curve));
  points.push_back(make_automation_point(16.0, to, curve));
  project.add_automation_clip(
      "i", make_automation_clip("i-lane", make_target("i", kind), 0.0, 16.0, std::move(points)));
  return project;
}

// The edit: the other control set to the value it has (`own` the lane's control instead).
AudioCommand edit_of(Lane lane, bool own) {
  const bool pan = fader_lane(lane) != own;
  if (pan) return cmd::SetPan{-1.0f, 0, PlayRig::node()};
  return cmd::SetVolume{0.0f, 0, PlayRig::node()};
}

std::vector<float> play_lane(Lane lane, std::optional<Road> road, bool own = false) {
  PlayRig rig;
  rig.insert_track_i(false);
  rig.start(lane_project(lane), 0.0);
  if (road) {
    rig.play_in_step_to(kEditAt);
    // A whole turn from here has handed the window out to 24064.
    testing::wait_for_a_whole_turn(rig.engine());
    send_strip(rig, *road, commands(edit_of(lane, own)));
  }
  rig.play_in_step_to(kEnd);
  std::vector<float> left = rig.left();
  rig.finish();
  return left;
}

TEST(StripEditsWhilePlaying, AnEditOfOneControlLeavesAnotherControlsLanePlaying) {
  for (const Lane lane : {Lane::kFaderStep, Lane::kFaderRamp, Lane::kPanStep, Lane::kPanRamp}) {
    SCOPED_TRACE(lane_name(lane));
    const std::vector<float> control = play_lane(lane, std::nullopt);
    ASSERT_GE(control.size(), kEnd);
    // The control itself moves: by 20 dB for the fader, by 3 dB for the pan, on the left (a
    // ramp nearly all the way by its last point).
    const double moved_db = fader_lane(lane) ? -20.0 : 20.0 * std::log10(std::sqrt(0.5));
    const bool step = lane == Lane::kFaderStep || lane == Lane::kPanStep;
    EXPECT_NEAR(level_db(control[kEnd - 1], 0.5f), moved_db, step ? 0.01 : 0.2) << "the control";
    for (const Road road : {Road::kAlone, Road::kBatch}) {
      SCOPED_TRACE(road_name(road));
      const std::vector<float> left = play_lane(lane, road);
      ASSERT_GE(left.size(), kEnd);
      std::size_t off_periods = 0;
      double worst = 0.0;
      for (std::uint64_t period = kEditAt; period + kPeriod <= kEnd; period += kPeriod) {
        const std::uint64_t frame = period + kPeriod - 1;
        const double off = level_db(left[frame], control[frame]);
        if (std::fabs(off) > 0.01) ++off_periods;
        if (std::fabs(off) > std::fabs(worst)) worst = off;
      }
      EXPECT_EQ(off_periods, 0u) << "periods off the control from " << kEditAt << "; the worst by "
                                 << worst << " dB";
    }
  }
}

TEST(StripEditsWhilePlaying, AHandOnTheLanesOwnControlEndsItsWaitingStep) {
  for (const Lane lane : {Lane::kFaderStep, Lane::kPanStep}) {
    SCOPED_TRACE(lane_name(lane));
    for (const Road road : {Road::kAlone, Road::kBatch}) {
      SCOPED_TRACE(road_name(road));
      const std::vector<float> left = play_lane(lane, road, true);
      ASSERT_GE(left.size(), kEnd);
      // The hand's value (the lane's value before the step) stays.
      EXPECT_NEAR(level_db(left[kEnd - 1], 0.5f), 0.0, 0.01);
    }
  }
}

// --- A clip registered while its track's lanes play ---------------------------------------------
// Audio track "a" plays clip "c1" (a constant 0.5, joined to the track's key as the clip jobs
// register one); its fader lane holds 0 dB and steps to -20 dB at beat 1. Right after the turn
// that handed the step out, a second clip "c2" (0.25) is registered on "a" with the track's
// strip as the page gives it (0 dB), as a clip the page adds or a take committed while playing
// is. The step lands on its frame for both clips, as in the control without "c2". Track "i" is
// muted: only "a" sounds.

void register_clip(PlayRig& rig, const std::string& clip, float level) {
  cmd::RegisterClipNode command;
  command.node = daw::runtime_id_from_str(clip);
  command.source = std::make_unique<testing::ConstantSource>(level);
  command.parts = daw::mixer::NodeParts::complete();
  command.key = daw::mixer::make_shared_text("a");
  command.link_parts = daw::mixer::NodeParts::complete();
  const auto sent = rig.audio().send_audio_command(std::move(command));
  ASSERT_TRUE(sent) << sent.error();
}

TEST(StripEditsWhilePlaying, AClipRegisteredWhileItsTracksLanesPlayJoinsThem) {
  std::vector<float> played[2];
  for (const bool second_clip : {false, true}) {
    SCOPED_TRACE(second_clip ? "c2 registered at 23040" : "control");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
    ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetMute{true, PlayRig::node()}));
    ASSERT_NO_FATAL_FAILURE(register_clip(rig, "c1", 0.5f));
    ProjectBuilder project = timed_project();
    project.add_track(playback::testing::make_audio_track("a"));
    project.add_automation_clip(
        "a", make_automation_clip("a-fader", make_target("a", project::automation_kind::kGain), 0.0,
                                  16.0,
                                  {make_automation_point(0.0, fader(0.0), "hold"),
                                   make_automation_point(1.0, fader(-20.0), "hold"),
                                   make_automation_point(16.0, fader(-20.0), "hold")}));
    rig.start(project, 0.0);
    if (second_clip) {
      rig.play_in_step_to(kEditAt);
      testing::wait_for_a_whole_turn(rig.engine());
      ASSERT_NO_FATAL_FAILURE(register_clip(rig, "c2", 0.25f));
    }
    rig.play_in_step_to(kEnd);
    played[second_clip ? 1 : 0] = rig.left();
    rig.finish();
  }
  for (const bool second_clip : {false, true}) {
    SCOPED_TRACE(second_clip ? "c2 registered at 23040" : "control");
    const std::vector<float>& left = played[second_clip ? 1 : 0];
    ASSERT_GE(left.size(), kEnd);
    const float before = left[kBeat - 1];
    ASSERT_GT(std::fabs(before), 0.0f);
    EXPECT_NEAR(std::fabs(before), (second_clip ? 0.75f : 0.5f) * std::sqrt(0.5f), 1e-4f)
        << "both clips at 0 dB before the step";
    const std::optional<std::uint64_t> moved = first_move(left, kEditAt + kPeriod, kEnd, before);
    EXPECT_EQ(moved, std::optional<std::uint64_t>(kBeat)) << "the step";
    std::size_t off_periods = 0;
    for (std::uint64_t period = kBeat + kSettled; period + kPeriod <= kEnd; period += kPeriod) {
      if (std::fabs(level_db(left[period + kPeriod - 1], before) + 20.0) > 0.01) ++off_periods;
    }
    EXPECT_EQ(off_periods, 0u) << "periods off -20 dB after the step";
  }
}

// Audio track "a" sounds through its own node (as a track input does, 0.5), and the page has
// given it its values and a post-fader send to return 1 at 0 dB. Its first clip (0.25) is
// registered while it plays, without sends, as a registration that names none: the track keeps
// its send, so both sound twice as loud as without it.
TEST(StripEditsWhilePlaying, AClipRegisteredOnATrackThatPlaysKeepsTheTracksSends) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.insert_track_i(false));
  ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetMute{true, PlayRig::node()}));
  const NodeId track_node = daw::audio_graph::track_input_node_id("a");
  ASSERT_TRUE(rig.audio().send_audio_command(
      cmd::InsertSource{track_node, std::make_unique<testing::ConstantSource>(0.5f),
                        daw::mixer::NodeParts::complete()}));
  ASSERT_TRUE(rig.audio().send_audio_command(
      cmd::SetTrackSends{track_node, daw::mixer::SendList{{1.0f, 1.0f, kReturn, true}}}));
  for (AudioCommand& value : strip_commands_of("a")) {
    ASSERT_TRUE(rig.audio().send_audio_command(std::move(value)));
  }
  ProjectBuilder project = timed_project();
  project.add_track(playback::testing::make_audio_track("a"));
  rig.start(project, 0.0);
  rig.play_in_step_to(kBeat / 2);
  const std::uint64_t registered_at = rig.played();
  ASSERT_NO_FATAL_FAILURE(register_clip(rig, "c1", 0.25f));
  rig.play_in_step_to(kBeat);
  const std::vector<float> left = rig.left();
  rig.finish();

  ASSERT_GE(left.size(), kBeat);
  const float before = std::fabs(left[registered_at - 1]);
  ASSERT_GT(before, 0.0f);
  EXPECT_NEAR(std::fabs(left[kBeat - 1]) / before, 1.5f, 1e-4f)
      << "the clip joins the track's level, send included";
}

}  // namespace
}  // namespace korvanel::runtime

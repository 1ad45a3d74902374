// Every kind of automation plays at its frame with the effect its command has. Each scenario
// plays through the real engine thread and audio runtime on the stepped fake device as a real
// device plays: the engine's turn, then three periods of 256 frames (48 kHz, 120 bpm: a beat is
// 24000 frames). Beside each, a control run gives the right figures: the kind's own command
// sent by hand, or the same lane left alone.
//
// Track "i" is a constant 0.5 panned hard left, so the left channel shows its level (with
// whatever its send brings back through return 1). Track "o" is a constant 0.25 panned hard
// right: the left channel never hears it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation_kinds_support.h"
#include "daw/core/runtime_id.h"
#include "daw/mixer/mixer_parts.h"

namespace korvanel::runtime {
namespace {

using namespace timed;

constexpr std::string_view kGate = "gate";  // track "j"'s instrument

// The key the page's strip commands name track "i" by.
SharedText key_i() {
  return daw::mixer::make_shared_text("i");
}

// The periods from `from` on, `periods` of them, in which the side sounds.
std::size_t loud_periods(const std::vector<float>& side, std::uint64_t from, std::size_t periods) {
  std::size_t loud = 0;
  for (std::size_t p = 0; p < periods; ++p) {
    const std::uint64_t start = from + p * kPeriod;
    for (std::uint64_t frame = start; frame < start + kPeriod && frame < side.size(); ++frame) {
      if (std::fabs(side[frame]) > 1e-4f) {
        ++loud;
        break;
      }
    }
  }
  return loud;
}

// --- Every kind: a step on its frame, and nothing else moves ---------------------------------
// Each kind's lane steps on beat 1 (a bypass switches whole blocks, so its step stands on the
// first frame of a block, 24064). The control sends the kind's own command as the page does,
// once the step's frame has played: the level it gives is the step's effect. Then the step
// plays alone, and with, at 23808 (after the step was handed out): a solo of the track by its
// node, as the page's strip commands solo an instrument track; a mute of track "o"; a hand on
// another control of the same strip, set to the value it has (the fader by key, unstamped, as
// the page's `set_track_gain` sends it; for the fader lane the pan). The step lands on its
// frame with the command's effect, and nothing moves before it or after it settles.

constexpr std::uint64_t kKindsEnd = 36000;
constexpr std::uint64_t kBetweenAt = 23808;

// The lane steps from `from` to `to` on `at`.
struct KindRow : KindLane {
  std::uint64_t at;
};

// The page's command that sets what each row's lane steps to.
AudioCommand kind_command(std::string_view target_kind) {
  const NodeId node = PlayRig::node();
  if (target_kind == kind::kGain) return cmd::SetVolume{-20.0f, 0, node};
  if (target_kind == kind::kPan) return cmd::SetPan{0.0f, 0, node};
  if (target_kind == kind::kGainTrim) return cmd::SetGainTrim{-20.0f, 0, node};
  if (target_kind == kind::kMute) return cmd::SetMute{true, node};
  if (target_kind == kind::kSend) return cmd::SetSendLevel{kReturn, 1.0f, node};
  if (target_kind == kind::kSendTrim) return cmd::SetSendTrim{kReturn, 1.0f, node};
  if (target_kind == kind::kPluginParam) {
    return cmd::SetPluginParameter{
        static_cast<std::uint8_t>(PluginTarget::kEffect), 0, 0, 0.1f, 0, node};
  }
  return set_plugin_bypass(PluginTarget::kEffect, 0, node, true);
}

enum class Between { kNothing, kSolo, kOtherMute, kOtherControl };

const char* between_name(Between between) {
  switch (between) {
    case Between::kNothing:
      return "alone";
    case Between::kSolo:
      return "soloed at 23808";
    case Between::kOtherMute:
      return "track o muted at 23808";
    case Between::kOtherControl:
      return "another control set at 23808";
  }
  return "";
}

AudioCommand between_command(Between between, const KindRow& row) {
  switch (between) {
    case Between::kSolo:
      return cmd::SetSolo{true, PlayRig::node()};
    case Between::kOtherMute:
      return cmd::SetMute{true, other_node()};
    case Between::kOtherControl:
      if (row.target_kind == kind::kGain) return cmd::SetPan{-1.0f, 0, PlayRig::node()};
      return cmd::SetVolumeByKey{0.0f, 0, key_i()};
    case Between::kNothing:
      break;
  }
  return cmd::Empty{};
}

// The control: no lane; the kind's command once the step's frame has played.
void play_command(const KindRow& row, std::vector<float>& left) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(prepare(rig, row.strip));
  rig.start(kinds_project(), 0.0);
  rig.play_in_step_to(row.at);
  ASSERT_TRUE(rig.audio().send_audio_command(kind_command(row.target_kind)));
  rig.play_in_step_to(kKindsEnd);
  left = rig.left();
  rig.finish();
}

void play_step(const KindRow& row, Between between, std::vector<float>& left) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(prepare(rig, row.strip));
  ProjectBuilder project = kinds_project();
  add_lane(project, row.target_kind, {{0.0, row.from}, {beats(row.at), row.to}}, true);
  rig.start(project, 0.0);
  if (between != Between::kNothing) {
    rig.play_in_step_to(kBetweenAt);
    ASSERT_TRUE(rig.audio().send_audio_command(between_command(between, row)));
  }
  rig.play_in_step_to(kKindsEnd);
  left = rig.left();
  rig.finish();
}

TEST(AutomationKinds, EveryKindStepsOnItsFrameWithItsCommandsEffect) {
  for (const KindLane& lane : every_kind_lane()) {
    const KindRow row{lane, lane.target_kind == kind::kPluginBypass ? 24064u : 24000u};
    SCOPED_TRACE(row.name);
    const std::uint64_t settled = row.at + 2 * kSettled;
    // The command's effect, read off the control's output.
    std::vector<float> control;
    ASSERT_NO_FATAL_FAILURE(play_command(row, control));
    const float control_unity = control[row.at - 2000];
    ASSERT_GT(control_unity, 0.0f);
    const bool silent = std::fabs(control[kKindsEnd - 1]) < 1e-6f;
    const double effect_db = silent ? 0.0 : level_db(control[kKindsEnd - 1], control_unity);
    ASSERT_TRUE(silent || std::fabs(effect_db) > 1.0) << "the command changes nothing";

    for (const Between between :
         {Between::kNothing, Between::kSolo, Between::kOtherMute, Between::kOtherControl}) {
      SCOPED_TRACE(between_name(between));
      std::vector<float> left;
      ASSERT_NO_FATAL_FAILURE(play_step(row, between, left));
      const float unity = left[row.at - 2000];
      ASSERT_GT(unity, 0.0f);
      const std::optional<std::uint64_t> moved = first_move(left, 12000, kKindsEnd, unity);
      EXPECT_TRUE(lands_at(moved, row.at)) << "the first move at " << frame_text(moved);
      if (silent) {
        EXPECT_LT(std::fabs(left[settled]), 1e-6f)
            << "not silent at " << settled << ": " << level_db(left[settled], unity) << " dB";
      } else {
        EXPECT_NEAR(level_db(left[settled], unity), effect_db, 0.01) << "at " << settled;
      }
      const std::optional<std::uint64_t> later =
          first_move(left, settled, kKindsEnd, left[settled]);
      EXPECT_EQ(later, std::nullopt) << "moved at " << frame_text(later) << " to "
                                     << level_db(left[later.value_or(settled)], unity) << " dB";
    }
  }
}

// --- Send lanes -------------------------------------------------------------------------------
// Track "i" sends post-fader to return 1 at -20 dB (set by command before playing); its send
// lane ramps to 0 dB over beats 0..2. The control sends the send's 0 dB by command at beat 1:
// heard at once. From beat 2 on the lane's send is the control's, as loud.

TEST(AutomationKinds, ASendLaneRampIsHeard) {
  const Strip strip = sending(daw::mixer::SendEntry{0.1f, 1.0f, kReturn, true});
  std::vector<float> control;
  {
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(prepare(rig, strip));
    rig.start(kinds_project(), 0.0);
    rig.play_in_step_to(kBeat);
    const std::uint64_t sent_at = rig.played();
    ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetSendLevel{kReturn, 1.0f, PlayRig::node()}));
    rig.play_in_step_to(3 * kBeat + kPeriod);
    control = rig.left();
    rig.finish();
    EXPECT_EQ(first_move(control, 100, control.size(), control[100]),
              std::optional<std::uint64_t>(sent_at));
  }
  const double full_db = level_db(control[3 * kBeat], control[100]);
  EXPECT_NEAR(full_db, 20.0 * std::log10(2.0 / 1.1), 0.01) << "the control's 0 dB send";

  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(prepare(rig, strip));
  ProjectBuilder project = kinds_project();
  add_lane(project, kind::kSend, {{0.0, fader(-20.0)}, {2.0, fader(0.0)}}, false);
  rig.start(project, 0.0);
  rig.play_in_step_to(3 * kBeat + kPeriod);
  const std::vector<float> left = rig.left();
  rig.finish();

  const float start = left[100];
  ASSERT_GT(start, 0.0f);
  EXPECT_NEAR(level_db(start, control[100]), 0.0, 0.01) << "the send before the lane moves";
  // Rising all the way, and halfway up (in the fader's scale) at beat 1.
  std::optional<std::uint64_t> fell;
  for (std::uint64_t frame = 256; frame <= 2 * kBeat && !fell; frame += kPeriod) {
    if (std::fabs(left[frame]) + 1e-6f < std::fabs(left[frame - kPeriod])) fell = frame;
  }
  EXPECT_EQ(fell, std::nullopt) << "the level fell at " << frame_text(fell);
  const double middle_db = level_db(left[kBeat], start);
  EXPECT_GT(middle_db, 0.5) << "at beat 1";
  EXPECT_LT(middle_db, full_db - 0.5) << "at beat 1";
  EXPECT_NEAR(level_db(left[3 * kBeat], start), full_db, 0.01) << "at beat 3";
}

// --- A mute lane and a solo -------------------------------------------------------------------
// The mute lane switches on at beat 1: silence from 24000. The muted track is soloed at 36096
// (by its node, as the page's strip commands solo it): it stays silent. The control has no solo.

TEST(AutomationKinds, AMuteLaneSilencesFromItsFrameAndASoloKeepsItSilent) {
  constexpr std::uint64_t kSoloAt = 36096;
  constexpr std::size_t kPeriodsAfter = 130;
  for (const bool solo : {false, true}) {
    SCOPED_TRACE(solo ? "soloed at 36096" : "control");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(prepare(rig, {}));
    ProjectBuilder project = kinds_project();
    add_lane(project, kind::kMute, {{0.0, 0.0}, {1.0, 1.0}}, true);
    rig.start(project, 0.0);
    rig.play_in_step_to(kSoloAt);
    if (solo) {
      ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetSolo{true, PlayRig::node()}));
    }
    rig.play_in_step_to(kSoloAt + kPeriodsAfter * kPeriod);
    const std::vector<float> left = rig.left();
    rig.finish();

    const float unity = left[20000];
    ASSERT_GT(unity, 0.0f);
    const std::optional<std::uint64_t> moved = first_move(left, 12000, kSoloAt, unity);
    EXPECT_TRUE(lands_at(moved, kBeat)) << "silence began at " << frame_text(moved);
    EXPECT_LT(std::fabs(left[kBeat + 2 * kSettled]), 1e-6f);
    EXPECT_EQ(loud_periods(left, kSoloAt, kPeriodsAfter), 0u)
        << "loud periods of the " << kPeriodsAfter << " from " << kSoloAt;
  }
}

// --- A bypass lane on an effect with latency --------------------------------------------------
// Track "i"'s effect halves it and delays it by 1000 frames, which it reports. Track "j" (a gate
// panned hard left, sounding 0.25 while a note holds, at 12000 and 36000) shows any delay the mix
// gives the other tracks to line up with "i": none either way, as the engine makes up for an
// instrument's own effects by sending its MIDI early. The bypass lane switches the effect off at
// 24064, the first frame of a block; the control sends the bypass command for that block. From
// that block on "i" sounds whole (the lane's dry signal 1000 frames late, as the effect's output
// came, the command's at once: the same for a constant track), and the two play the same, sample
// for sample. LatentBypassLane shows the timing with notes.

TEST(AutomationKinds, ABypassLaneLandsOnItsBlockAsTheBypassCommandDoes) {
  constexpr std::uint32_t kLatency = 1000;
  constexpr std::uint64_t kBypassAt = 24064;
  constexpr std::uint64_t kEnd = 48000;
  std::vector<float> played[2];
  for (const bool lane : {false, true}) {
    SCOPED_TRACE(lane ? "bypass lane" : "control: the bypass command");
    PlayRig rig;
    ASSERT_NO_FATAL_FAILURE(prepare(rig, through_effect(0.5f, kLatency)));
    ASSERT_NO_FATAL_FAILURE(
        testing::insert_instrument(rig.audio(), std::string(kGate), "j",
                                   std::make_unique<korvanel::testing::NoteGateInstrument>(0.25f)));
    ASSERT_TRUE(
        rig.audio().send_audio_command(cmd::SetPan{-1.0f, 0, daw::runtime_id_from_str(kGate)}));
    ProjectBuilder project = kinds_project();
    project.add_track(make_instrument_track("j", std::string(kGate)));
    project.add_midi_clip("j", make_midi_clip("jc", 0.0, 4.0,
                                              {make_note(60, beats(12000), beats(1200)),
                                               make_note(62, beats(36000), beats(1200))}));
    if (lane) add_lane(project, kind::kPluginBypass, {{0.0, 0.0}, {beats(kBypassAt), 1.0}}, true);
    rig.start(project, 0.0);
    rig.play_in_step_to(kBypassAt);
    if (!lane) {
      ASSERT_EQ(rig.played(), kBypassAt);
      ASSERT_TRUE(rig.audio().send_audio_command(
          set_plugin_bypass(PluginTarget::kEffect, 0, PlayRig::node(), true)));
    }
    rig.play_in_step_to(kEnd);
    const std::vector<float> left = rig.left();
    rig.finish();

    EXPECT_NEAR(left[10000], 0.25f, 1e-5f) << "the effect halves track i";
    const auto bypassed = first_move(left, 15000, 30000, left[15000]);
    EXPECT_EQ(bypassed, std::optional<std::uint64_t>(kBypassAt))
        << "the bypass heard at " << frame_text(bypassed);
    EXPECT_NEAR(left[30000], 0.5f, 1e-5f) << "track i whole";
    played[lane ? 1 : 0] = left;
  }
  ASSERT_GE(played[0].size(), kEnd);
  ASSERT_GE(played[1].size(), kEnd);
  std::optional<std::uint64_t> differs;
  for (std::uint64_t frame = 0; frame < kEnd && !differs; ++frame) {
    if (std::fabs(played[0][frame] - played[1][frame]) > 1e-6f) differs = frame;
  }
  EXPECT_EQ(differs, std::nullopt)
      << "the lane's output leaves the command's at " << frame_text(differs);
}

// --- A solo after the page set the fader by key -----------------------------------------------
// Before playing, the page sets track "i"'s fader as its `set_track_gain` does: by key,
// unstamped. A solo (by the track's node) must neither set the fader nor end its waiting
// changes. A ramp 0 -> -20 dB over beats 0..2, soloed at 23808, follows the control without the
// solo; a step 0 -> -20 dB at 24000, soloed at 23040 with the step handed out, lands on its
// frame as the control's does, whether the page's value was the lane's (0 dB) or not (-6 dB).

void play_fader_lane(float page_db, const std::vector<std::pair<double, double>>& points, bool hold,
                     std::optional<std::uint64_t> solo_at, std::uint64_t end,
                     std::vector<float>& left) {
  PlayRig rig;
  ASSERT_NO_FATAL_FAILURE(prepare(rig, {}));
  ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetVolumeByKey{page_db, 0, key_i()}));
  ProjectBuilder project = kinds_project();
  add_lane(project, kind::kGain, points, hold);
  rig.start(project, 0.0);
  if (solo_at) {
    rig.play_in_step_to(*solo_at);
    // A whole turn from here has handed out the window up to 24064.
    testing::wait_for_a_whole_turn(rig.engine());
    ASSERT_TRUE(rig.audio().send_audio_command(cmd::SetSolo{true, PlayRig::node()}));
  }
  rig.play_in_step_to(end);
  left = rig.left();
  rig.finish();
}

TEST(AutomationKinds, ASoloAfterAFaderSetByKeyLeavesTheRampAlone) {
  const std::vector<std::pair<double, double>> ramp = {{0.0, fader(0.0)}, {2.0, fader(-20.0)}};
  constexpr std::uint64_t kEnd = 3 * kBeat;
  std::vector<float> control;
  ASSERT_NO_FATAL_FAILURE(play_fader_lane(0.0f, ramp, false, std::nullopt, kEnd, control));
  ASSERT_GT(control[100], 0.0f);
  EXPECT_NEAR(level_db(control[100], 0.5f), 0.0, 0.01) << "the control at the start";
  EXPECT_NEAR(level_db(control[kEnd - 1], 0.5f), -20.0, 0.01) << "the control past the ramp";

  std::vector<float> soloed;
  ASSERT_NO_FATAL_FAILURE(play_fader_lane(0.0f, ramp, false, std::uint64_t{23808}, kEnd, soloed));
  ASSERT_GE(soloed.size(), kEnd);
  double worst = 0.0;
  std::uint64_t worst_at = 0;
  for (std::uint64_t frame = 0; frame < kEnd; ++frame) {
    const double off = level_db(soloed[frame], control[frame]);
    if (std::fabs(off) > std::fabs(worst)) {
      worst = off;
      worst_at = frame;
    }
  }
  EXPECT_LE(std::fabs(worst), 0.05) << "off the control by " << worst << " dB at " << worst_at;
}

TEST(AutomationKinds, ASoloAfterAFaderSetByKeyLeavesAWaitingStepToLand) {
  const std::vector<std::pair<double, double>> step = {{0.0, fader(0.0)}, {1.0, fader(-20.0)}};
  for (const float page_db : {0.0f, -6.0f}) {
    for (const std::optional<std::uint64_t> solo_at :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(23040)}) {
      SCOPED_TRACE("the page's fader at " + std::to_string(static_cast<int>(page_db)) + " dB, " +
                   (solo_at ? "soloed at 23040" : "control"));
      std::vector<float> left;
      ASSERT_NO_FATAL_FAILURE(play_fader_lane(page_db, step, true, solo_at, kKindsEnd, left));
      const float unity = left[20000];
      ASSERT_GT(unity, 0.0f);
      EXPECT_NEAR(level_db(unity, 0.5f), 0.0, 0.01) << "the lane's 0 dB before the step";
      const std::optional<std::uint64_t> moved = first_move(left, 12000, kKindsEnd, unity);
      EXPECT_TRUE(lands_at(moved, kBeat)) << "the first move at " << frame_text(moved);
      for (const std::uint64_t frame : {kBeat + kSettled, kKindsEnd - 1}) {
        EXPECT_NEAR(level_db(left[frame], unity), -20.0, 0.01)
            << "at " << frame << " (" << level_db(left[frame], 0.5f) << " dB)";
      }
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime

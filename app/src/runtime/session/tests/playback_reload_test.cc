/*
 * Tests the engine-thread calls that bring playback up to date after a change: installing a
 * project runtime, setting delay compensation, rebuilding at another sample rate, applying an
 * automation patch and swapping one clip's events. Each test starts from the fixture's installed
 * instrument project. It then checks the scheduler's events, the automation player's breakpoints,
 * the installed state's revision and the notices drained from the session outputs. On an
 * EngineThreadState with nothing installed, the calls return false or an empty result.
 */
#include "korvanel/runtime/session/playback_reload.h"

#include <gtest/gtest.h>

#include "daw/core/runtime_id.h"
#include "engine_test_support.h"
#include "korvanel/runtime/session/runtime_replacement.h"

namespace korvanel::runtime {
namespace {

using playback::testing::make_automation_clip;
using playback::testing::make_automation_point;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_note;
using playback::testing::make_target;
using playback::testing::ProjectBuilder;
using testing::shared_project;

// An instrument track "i" playing plug-in "synth", note 60 over beats 0..4, and a parameter of
// the plug-in automated from beat 1 (sample 24000 at 48 kHz).
ProjectBuilder instrument_project(double automation_value = 0.5) {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_instrument_track("i"));
  builder.add_midi_clip("i", make_midi_clip("c", 0.0, 4.0, {make_note(60, 0.0, 4.0)}));
  // The target points at parameter 3 of plug-in instance "synth" on track "i". `automation_value`
  // is the clip's only point, so a second project built with another value differs from the first
  // in that one number.
  project::AutomationTarget target = make_target("i", project::automation_kind::kPluginParam);
  target.plugin_instance_id = "synth";
  target.param_id = 3;
  builder.add_automation_clip("i",
                              make_automation_clip("auto", target, 1.0, 2.0,
                                                   {make_automation_point(0.0, automation_value)}));
  return builder;
}

// Every test starts with the default instrument project installed through the engine fixture, at
// installed revision 1.
class Reload : public ::testing::Test, public testing::EngineFixture {
 protected:
  void SetUp() override {
    install_project_runtime(engine, shared_project(instrument_project()), sink);
  }
  // A view into the current automation player. Call it again after each reload and do not keep the
  // span across calls.
  std::span<const daw::scheduler::AutomationBreakpoint> player() const {
    return engine.session.playback().automation.breakpoints();
  }
};

TEST_F(Reload, TheInstallLoadsEveryPlayer) {
  EXPECT_EQ(
      engine.instruments,
      (std::vector<daw::scheduler::InstrumentBinding>{{"i", daw::runtime_id_from_str("synth")}}));
  EXPECT_FALSE(engine.session.playback().scheduler.all_events_for("i").empty());
  ASSERT_FALSE(player().empty());
  // Beat 1 gives the first breakpoint at sample 24000, as the project comment says.
  EXPECT_EQ(player().front().sample, 24000u);
}

TEST_F(Reload, DelayCompensationMovesPluginAutomationEarlier) {
  const daw::scheduler::DelayCompensationTable latency({{daw::runtime_id_from_str("synth"), 100}});
  set_delay_compensation(engine, latency, false, 48000);
  EXPECT_EQ(player().front().sample, 24000u);  // no runtime: kept for the next reload
  set_delay_compensation(engine, latency, true, 48000);
  // 24000 minus the plug-in's 100 samples of latency gives 23900.
  EXPECT_EQ(player().front().sample, 23900u);
  EXPECT_EQ(engine.installed->state_revision, 1u);  // same rate: nothing rebuilt
}

TEST_F(Reload, AnotherRateRebuildsAndTellsTheEpoch) {
  // Drains the notices left by the install, so the later count holds only what the rebuild sent.
  engine.session.take_session_outputs();
  ASSERT_TRUE(reload_automation_player(engine, 44100));
  EXPECT_EQ(engine.installed->sample_rate, 44100u);
  EXPECT_EQ(engine.installed->state_revision, 2u);
  // Rescaled to the new rate: 24000 × 44100 / 48000 = 22050.
  EXPECT_EQ(player().front().sample, 22050u);
  const SessionOutputs outputs = engine.session.take_session_outputs();
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::ProjectRevision);
  // The notice carries revision 1, while the installed state's revision is 2.
  EXPECT_EQ(outputs.notices[0].revision, 1u);

  // A default-constructed state has no installed runtime, so both calls report failure.
  EngineThreadState empty;
  EXPECT_FALSE(rebuild_runtime_at_sample_rate(empty, 48000));
  EXPECT_FALSE(reload_automation_player(empty, 48000));
}

TEST_F(Reload, AnAutomationPatchReloadsThePlayer) {
  const std::vector<std::string> ids{"auto"};
  const auto project = shared_project(instrument_project(0.75));
  const auto outcome = apply_automation_patch(engine, project, ids);
  ASSERT_TRUE(outcome);
  // Only the automation value differs from the installed project, so the content is not reported
  // as changed.
  EXPECT_FALSE(outcome->content_changed);
  EXPECT_EQ(engine.current_project, project);
  // The patch raises the installed revision from 1 to 2.
  EXPECT_EQ(engine.installed->state_revision, 2u);
  ASSERT_FALSE(player().empty());
  EXPECT_FLOAT_EQ(player().front().value, 0.75f);
  EngineThreadState empty;
  EXPECT_FALSE(apply_automation_patch(empty, project, ids));
}

TEST_F(Reload, AClipChangeSwapsTheInstrumentsEventsAndRaisesTheEpoch) {
  engine.session.take_session_outputs();
  ProjectBuilder edited = instrument_project();
  const auto& clips = edited.arrangement().clips_by_track.front()->midi_clips;
  std::vector<project::SharedRecord<project::MidiClip>> changed{clips.front()};
  // Edits a copy of the clip record: one note 67 at beat 2, one beat long.
  changed.front().mutate().notes = {make_note(67, 2.0, 1.0)};
  apply_clip_change(engine, edited.model().tracks.front(), changed, "c", true);
  const auto events = engine.session.playback().scheduler.all_events_for("i");
  // One note yields a note-on and a note-off.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, daw::midi::MidiMessage::note_on(0, 67, 100));
  // Beat 2 at 24000 samples per beat is sample 48000.
  EXPECT_EQ(events[0].time, 48000u);
  EXPECT_EQ(engine.runtime_revision(), 2u);
  const SessionOutputs outputs = engine.session.take_session_outputs();
  ASSERT_EQ(outputs.notices.size(), 1u);
  // After draining the earlier notices, the clip change sends exactly one notice, carrying the new
  // runtime revision 2.
  EXPECT_EQ(outputs.notices[0].revision, 2u);

  // Not playable: the clip's events go.
  apply_clip_change(engine, edited.model().tracks.front(), changed, "c", false);
  EXPECT_TRUE(engine.session.playback().scheduler.all_events_for("i").empty());
}

}  // namespace
}  // namespace korvanel::runtime

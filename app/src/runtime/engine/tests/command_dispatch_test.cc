// Each engine command applied to the engine thread's state, with the MIDI, events, replies
// and records it leaves behind.

#include "korvanel/runtime/engine/command_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>

#include "dispatch_fixture.h"
#include "korvanel/runtime/session/runtime_replacement.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
namespace tc = transport_command;
namespace rp = mirror::runtime_patch;
namespace mo = daw::midi::midi_out;
using daw::transport::TransportStatus;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;
using testing::Entry;

// NaN and infinity feed the ARA cases that must be dropped rather than applied.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A MIDI track "m" on channel 2 to "port-a" with an initial program, taking input from "kbd",
// and an instrument track "i" playing plug-in "synth"; 8 bars.
project::Project two_tracks(const std::string& clip = "c") {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  project::MidiTrack midi = make_midi_track("m", 2);
  midi.initial_program = project::InitialProgram{true, std::nullopt, std::nullopt, 5};
  midi.midi_input = "kbd";
  // The armed flag and the input "kbd" are what make this track's route come out as {"m", "kbd",
  // true, nullopt} when the project is installed.
  midi.armed = true;
  builder.add_track(std::move(midi));
  builder.add_track(make_instrument_track("i"));
  // Only the clip id varies between calls, so a second project from this builder carries the same
  // routes as the first.
  builder.add_midi_clip("m", make_midi_clip(clip, 0.0, 4.0, {make_note(60, 0.0, 1.0)}));
  return project::Project{builder.model(), {}};
}

// Two instruments with the same plug-in id: the runtime state cannot be built.
project::Project unbuildable() {
  ProjectBuilder builder;
  builder.add_track(make_instrument_track("a"));
  builder.add_track(make_instrument_track("b"));
  return project::Project{builder.model(), {}};
}

// An id that is absent from the table reads back as latency 0, as the delay compensation test
// shows after an empty table.
daw::scheduler::DelayCompensationTable latencies(
    std::unordered_map<std::uint64_t, std::uint32_t> table) {
  return daw::scheduler::DelayCompensationTable(std::move(table));
}

mirror::SharedProjectRecord shared_record(project::Project project) {
  return mirror::SharedProjectRecord(std::move(project));
}

class Dispatch : public ::testing::Test, public testing::DispatchFixture {
 protected:
  // Clearing the MIDI sink and the dirty flag after the install leaves only the effects of later
  // commands for each test to check; recorded events are not cleared.
  void load(project::Project project = two_tracks()) {
    dispatch(ec::Transport{tc::SetProject{std::move(project)}});
    sink.clear();
    snapshot_dirty = false;
  }
  void transport(TransportCommand command) { dispatch(ec::Transport{std::move(command)}); }
  // This is the playback output buffer that dispatch drains into the sink, so tests expect it to
  // be empty once a command returns.
  std::vector<daw::midi::MidiOutCommand>& queued_midi() {
    return engine.session.playback().outputs.midi_messages;
  }
  // The reply of a deferred outcome, as the loop sends it after its snapshot.
  static EngineReply answer(DispatchOutcome outcome, ReplyReceiver<EngineReply>& receiver) {
    EXPECT_TRUE(outcome.has_value());
    if (!outcome) return daw::fail(std::string("no reply"));
    EXPECT_TRUE(std::move(outcome->sender).send(std::move(outcome->value)));
    Received<EngineReply> received = receiver.try_receive();
    EXPECT_EQ(received.status, ReceiveStatus::Value);
    return received.value.value_or(daw::fail(std::string("nothing received")));
  }
  EngineReply patch(mirror::MirrorRuntimePatch patch) {
    auto [reply, receiver] = make_reply_channel<EngineReply>();
    return answer(dispatch(ec::MirrorPatch{std::move(reply), std::move(patch)}), receiver);
  }
};

using DispatchDeathTest = Dispatch;

// The engine loop consumes Shutdown before calling dispatch, so reaching dispatch with it aborts
// with this unreachable-code message.
TEST_F(DispatchDeathTest, ShutdownNeverReachesTheDispatch) {
  EXPECT_DEATH(dispatch(ec::Shutdown{}),
               "internal error: entered unreachable code: Shutdown is handled before command "
               "dispatch");
}

// This builds an entry that carries only a non-short output command, for comparing against what
// the sink recorded.
Entry other(daw::midi::MidiOutCommand command) {
  return {false, {}, std::nullopt, std::move(command)};
}

TEST_F(Dispatch, SetMidiOutputEndsEveryNoteAndConnectsOnlyANamedPort) {
  struct Case {
    std::optional<std::string> port;
    std::vector<Entry> sent;
  };
  // An absent port and an empty port both only end every note; only a non-empty name adds a
  // ConnectPort after the notes-off.
  const Case cases[] = {
      {std::nullopt, {Entry::notes_off()}},
      {std::string(), {Entry::notes_off()}},
      {std::string("port-b"), {Entry::notes_off(), other(mo::ConnectPort{"port-b"})}}};
  for (const Case& c : cases) {
    sink.clear();
    // The flag is reset on each pass so every case proves that the command sets it again.
    engine.all_notes_off_pending = false;
    EXPECT_FALSE(dispatch(ec::SetMidiOutput{c.port}));
    EXPECT_EQ(take_midi(), c.sent);
    EXPECT_TRUE(engine.all_notes_off_pending);
    EXPECT_TRUE(queued_midi().empty());
  }
}

TEST_F(Dispatch, ClockPortsGoOutInCommandOrder) {
  // Whatever an earlier command queued for the output goes first, then the ports, and a Play
  // dispatched right behind them sends its MIDI Start to the new ports.
  queued_midi().push_back(
      mo::ShortMessage{daw::midi::PackedMidiMessage::from_bytes(0x80, 60, 0, 3), std::nullopt});
  dispatch(ec::SetMidiSync{{"clock-a", "clock-b"}, true, false});
  EXPECT_EQ(take_midi(),
            (std::vector<Entry>{Entry::short_message(0x80, 60, 0),
                                other(mo::SetClockPorts{{"clock-a", "clock-b"}, true, false})}));
  EXPECT_TRUE(queued_midi().empty());

  // The MIDI Start is looked for as any mo::Transport entry, wherever it falls among the other
  // output.
  transport(tc::Play{});
  const std::vector<Entry> after = take_midi();
  const bool start_sent = std::any_of(after.begin(), after.end(), [](const Entry& entry) {
    return entry.other && std::holds_alternative<mo::Transport>(*entry.other);
  });
  EXPECT_TRUE(start_sent);
}

TEST_F(Dispatch, ProgramChangesGoOnlyToMidiOutputs) {
  // Nothing installed: nothing sent.
  dispatch(ec::SendProgramChange{"m", 1, std::nullopt, 9});
  EXPECT_TRUE(take_midi().empty());

  load();
  // Neither the instrument track nor an unknown id has a MIDI output, so both are ignored
  // silently.
  dispatch(ec::SendProgramChange{"i", 1, 2, 9});
  dispatch(ec::SendProgramChange{"nobody", 1, 2, 9});
  EXPECT_TRUE(take_midi().empty());
  dispatch(ec::SendProgramChange{"m", 1, std::nullopt, 9});
  const std::vector<Entry> sent = take_midi();
  ASSERT_EQ(sent.size(), 1u);
  // The command carries track m's port "port-a" from the installed project.
  EXPECT_EQ(sent[0].other, daw::midi::MidiOutCommand(
                               mo::ProgramChange{2, 9, 1, std::nullopt, std::string("port-a")}));
}

TEST_F(Dispatch, LiveNotesOnAMidiTrackAreNoteOnsEvenToStop) {
  dispatch(ec::PlayNote{"m", 64, 90});
  EXPECT_TRUE(take_midi().empty());  // nothing installed yet

  load();
  dispatch(ec::PlayNote{"m", 64, 90});
  dispatch(ec::StopNote{"m", 64});
  dispatch(ec::PlayNote{"nobody", 64, 90});
  // Status 0x92 is a note-on with channel nibble 2, matching the track's channel. The stop is the
  // same note-on with velocity 0, not a 0x8n note-off.
  EXPECT_EQ(take_midi(), (std::vector<Entry>{Entry::short_message(0x92, 64, 90, 3, "port-a"),
                                             Entry::short_message(0x92, 64, 0, 3, "port-a")}));
}

TEST_F(Dispatch, LiveNotesOnAnInstrumentWithoutAudioAreDropped) {
  load();
  // No device has been started, so the notes are neither sent as MIDI nor kept in
  // pending_instrument_blocks for later.
  dispatch(ec::PlayNote{"i", 64, 90});
  dispatch(ec::StopNote{"i", 64});
  EXPECT_TRUE(take_midi().empty());
  EXPECT_TRUE(engine.pending_instrument_blocks.empty());
}

TEST_F(Dispatch, LiveNotesReachTheInstrumentOnTheRunningDevice) {
  // The device must be running and the instrument inserted before the install, so the live notes
  // reach a real node.
  ASSERT_TRUE(audio.start());
  const auto log = insert_recording_instrument("i");
  load();
  dispatch(ec::PlayNote{"i", 64, 90});
  dispatch(ec::StopNote{"i", 64});

  EXPECT_EQ(stop_and_take_delivered(*log),
            (std::vector<daw::midi::MidiMessage>{daw::midi::MidiMessage::note_on(0, 64, 90),
                                                 daw::midi::MidiMessage::note_off(0, 64, 0)}));
}

TEST_F(Dispatch, AutoInputClearsRecordingNotesOnlyWhenItChanges) {
  // Each call holds note 60 as a recording note for track m.
  const auto hold = [&] { notes.note_on(60, 100, 0.0, {"m"}); };
  hold();
  // These equal the default auto-input state, so nothing changes and the held note survives.
  dispatch(ec::SetAutoInput{std::nullopt, false});  // the stored values again
  EXPECT_EQ(notes.held_count(), 1u);

  dispatch(ec::SetAutoInput{std::string("m"), false});  // only the track changes
  EXPECT_EQ(notes.held_count(), 0u);
  EXPECT_EQ(auto_input, (AutoInputState{std::string("m"), false}));

  hold();
  dispatch(ec::SetAutoInput{std::string("m"), false});
  EXPECT_EQ(notes.held_count(), 1u);
  // Only the enabled flag changes here, and that alone is enough to clear the held notes.
  dispatch(ec::SetAutoInput{std::string("m"), true});
  EXPECT_EQ(notes.held_count(), 0u);
  EXPECT_TRUE(auto_input.enabled);
}

TEST_F(Dispatch, PlayFromStoppedRaisesTheInitialPrograms) {
  load();
  transport(tc::Play{});
  EXPECT_TRUE(snapshot_dirty);
  const std::vector<BackendEvent> raised = take_events();
  ASSERT_EQ(raised.size(), 1u);
  // One event is raised, naming only track m, because the instrument track has no initial program.
  const auto* sent = std::get_if<backend_event::InitialProgramsSent>(&raised[0]);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->payload.track_ids, std::vector<std::string>{"m"});

  // Resuming from a pause sends none.
  transport(tc::Pause{});
  transport(tc::Play{});
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Dispatch, AnInstallHandsItsRoutesToTheMidiInput) {
  // A note is held before the install; applying new routes clears the held recording notes.
  notes.note_on(60, 100, 0.0, {"m"});
  load();
  ASSERT_EQ(midi_input.routes.size(), 2u);
  EXPECT_EQ(midi_input.routes[0],
            (TrackMidiInputRoute{"m", std::string("kbd"), true, std::nullopt}));
  EXPECT_EQ(midi_input.explicit_ports, MidiInputKeys{"kbd"});
  EXPECT_EQ(notes.held_count(), 0u);

  // The same routes again leave the held notes alone.
  notes.note_on(60, 100, 0.0, {"m"});
  // This dispatches SetProject directly rather than through load so the dirty flag it raises stays
  // visible.
  dispatch(ec::Transport{tc::SetProject{two_tracks("other")}});
  EXPECT_EQ(notes.held_count(), 1u);
  EXPECT_TRUE(snapshot_dirty);
}

TEST_F(Dispatch, APlainSeekEndsTheInstrumentNotes) {
  load();
  // The flag is cleared first so the seek is shown to set it.
  engine.all_notes_off_pending = false;
  transport(tc::Seek{2.0});
  EXPECT_TRUE(engine.all_notes_off_pending);
  EXPECT_EQ(engine.session.transport().position, 2.0);
  EXPECT_TRUE(snapshot_dirty);
}

TEST_F(Dispatch, LoopRangeRaisesTheTransportRevision) {
  const std::uint64_t before = engine.session.transport_revision();
  transport(tc::SetLoopRange{true, 1.0, 3.0});
  const auto& state = engine.session.transport();
  EXPECT_TRUE(state.loop_enabled);
  EXPECT_EQ(state.loop_start, 1.0);
  EXPECT_EQ(state.loop_end, 3.0);
  // Each loop range change raises the revision by exactly one, and the process timeline then gains
  // a cycle.
  EXPECT_EQ(engine.session.transport_revision(), before + 1);
  ASSERT_TRUE(engine.session.process_timeline());
  EXPECT_TRUE(engine.session.process_timeline()->cycle().has_value());
  EXPECT_TRUE(snapshot_dirty);
}

TEST_F(Dispatch, TransportWithReplyAnswersAfterApplying) {
  load();
  auto [reply, receiver] = make_reply_channel<EngineReply>();
  DispatchOutcome outcome =
      dispatch(ec::TransportWithReply{std::move(reply), tc::LoadProjectAndSeek{two_tracks(), 3.0}});
  // The transport is already moved during dispatch, while the reply waits in the outcome.
  EXPECT_EQ(engine.session.transport().position, 3.0);
  // Nothing is answered before the loop sends it.
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::Empty);
  EXPECT_TRUE(answer(std::move(outcome), receiver));
}

TEST_F(Dispatch, AraRequestsBecomeTransportCommands) {
  // 120 bpm: a second is two quarters.
  struct Case {
    AraTransportRequest request;
    double position;
    bool loop_enabled;
    double loop_start;
    double loop_end;
  };
  const Case cases[] = {
      // Locate: negative goes to 0, not finite is dropped.
      {{AraTransportKind::Locate, false, 1.5, 0.0}, 3.0, false, 0.0, 0.0},
      {{AraTransportKind::Locate, false, -4.0, 0.0}, 0.0, false, 0.0, 0.0},
      {{AraTransportKind::Locate, false, kNaN, 0.0}, 5.0, false, 0.0, 0.0},
      {{AraTransportKind::Locate, false, kInf, 0.0}, 5.0, false, 0.0, 0.0},
      // Cycle range: keeps the enabled flag; a negative start counts from 0.
      {{AraTransportKind::SetCycleRange, false, 1.0, 2.0}, 5.0, false, 2.0, 6.0},
      {{AraTransportKind::SetCycleRange, false, -1.0, 2.0}, 5.0, false, 0.0, 2.0},
      {{AraTransportKind::SetCycleRange, false, 1.0, -0.0}, 5.0, false, 2.0, 2.0},
      // Dropped: a negative or non-finite length, a non-finite start or end.
      {{AraTransportKind::SetCycleRange, false, 1.0, -0.5}, 5.0, false, 0.0, 0.0},
      {{AraTransportKind::SetCycleRange, false, 1.0, kNaN}, 5.0, false, 0.0, 0.0},
      {{AraTransportKind::SetCycleRange, false, kInf, 1.0}, 5.0, false, 0.0, 0.0},
      {{AraTransportKind::SetCycleRange, false, 1e308, 1e308}, 5.0, false, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // Copying a fresh fixture's transport resets the loop state between cases, and the seek to 5.0
    // is what every non-Locate case reads back.
    EngineFixture fresh;
    engine.session.transport() = fresh.engine.session.transport();
    engine.session.transport().seek(5.0);
    dispatch(ec::AraTransport{c.request});
    const auto& state = engine.session.transport();
    EXPECT_EQ(state.position, c.position) << c.request.first << " " << c.request.second;
    EXPECT_EQ(state.loop_enabled, c.loop_enabled);
    EXPECT_EQ(state.loop_start, c.loop_start) << c.request.first << " " << c.request.second;
    EXPECT_EQ(state.loop_end, c.loop_end) << c.request.first << " " << c.request.second;
  }
}

TEST_F(Dispatch, AraCycleRequestsKeepWhatTheyDoNotSet) {
  transport(tc::SetLoopRange{true, 4.0, 8.0});
  // Start 1 s is 2.0 quarters, and start plus length (2 s) is 4.0. The loop stays enabled because
  // SetCycleRange does not touch the flag.
  dispatch(ec::AraTransport{{AraTransportKind::SetCycleRange, false, 1.0, 1.0}});
  EXPECT_TRUE(engine.session.transport().loop_enabled);
  EXPECT_EQ(engine.session.transport().loop_start, 2.0);
  EXPECT_EQ(engine.session.transport().loop_end, 4.0);

  // EnableCycle with false only clears the flag; the range set above is kept.
  dispatch(ec::AraTransport{{AraTransportKind::EnableCycle, false, 0.0, 0.0}});
  EXPECT_FALSE(engine.session.transport().loop_enabled);
  EXPECT_EQ(engine.session.transport().loop_start, 2.0);
  EXPECT_EQ(engine.session.transport().loop_end, 4.0);

  dispatch(ec::AraTransport{{AraTransportKind::Play, false, 0.0, 0.0}});
  EXPECT_TRUE(playing());
  dispatch(ec::AraTransport{{AraTransportKind::Pause, false, 0.0, 0.0}});
  EXPECT_EQ(engine.session.transport().status, TransportStatus::Paused);
}

TEST_F(Dispatch, MirrorPatchThatAsksNothingAnswersSuccessUntouched) {
  // An empty patch succeeds without marking the snapshot dirty and without sending any MIDI.
  EXPECT_TRUE(patch(rp::NoChange{}));
  EXPECT_FALSE(snapshot_dirty);
  EXPECT_TRUE(take_midi().empty());
}

TEST_F(Dispatch, RefusedMirrorPatchesAnswerTheirKindsText) {
  // Nothing installed: no patch applies, and an unbuildable project is no compile.
  struct Case {
    mirror::MirrorRuntimePatch patch;
    const char* text;
  };
  // With no project installed, each patch kind is refused with its own text, and the unbuildable
  // project cannot compile.
  Case cases[] = {
      {rp::RuntimeCompile{unbuildable()}, "project mirror runtime compile was rejected"},
      {rp::MidiPatch{{mirror::MidiClipTarget{"m", "c", std::nullopt, false}},
                     shared_record(two_tracks())},
       "project mirror MIDI patch was rejected"},
      {rp::AutomationPatch{{"a"}, shared_record(two_tracks())},
       "project mirror automation patch was rejected"},
      {rp::InputProjection{shared_record(two_tracks())},
       "project mirror input projection patch was rejected"},
  };
  for (Case& c : cases) {
    const EngineReply reply = patch(std::move(c.patch));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.text);
  }
  // None of the refused patches installs anything.
  EXPECT_FALSE(engine.installed.has_value());
}

TEST_F(Dispatch, ARefusedCompileStillAppliesTheRoutesInForce) {
  // Installed behind the dispatch's back: the routing has not seen its routes.
  install_project_runtime(engine, std::make_shared<const project::Project>(two_tracks()), sink);
  ASSERT_TRUE(midi_input.routes.empty());

  // The compile fails, yet the routes of the project already installed are pushed to the MIDI
  // input, and the snapshot is marked dirty.
  const EngineReply reply = patch(rp::RuntimeCompile{unbuildable()});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "project mirror runtime compile was rejected");
  EXPECT_EQ(midi_input.routes.size(), 2u);
  EXPECT_TRUE(snapshot_dirty);
}

TEST_F(Dispatch, AppliedMirrorPatchesAnswerSuccess) {
  // A successful compile installs the project and applies its two routes; later patches then have
  // a runtime to apply to.
  EXPECT_TRUE(patch(rp::RuntimeCompile{two_tracks()}));
  ASSERT_TRUE(engine.installed.has_value());
  EXPECT_EQ(midi_input.routes.size(), 2u);
  EXPECT_TRUE(patch(rp::InputProjection{shared_record(two_tracks())}));
  EXPECT_TRUE(patch(rp::MidiPatch{{mirror::MidiClipTarget{"m", "c", std::nullopt, false}},
                                  shared_record(two_tracks())}));
}

TEST_F(Dispatch, RecordingStartFromStopWithPreRollPunchesInWherePlayBegan) {
  transport(tc::Seek{1.0});
  take_events();
  // From a stop with a 2.0 pre-roll, playback starts back at 0.0, while punch-in gates at the 1.0
  // where play was asked.
  dispatch(ec::RecordingStart{std::nullopt, std::nullopt, 2.0, false});
  EXPECT_TRUE(engine.session.record_mode);
  EXPECT_TRUE(playing());
  EXPECT_EQ(engine.session.transport().position, 0.0);
  const recording::TakeCommitSettings& s = capture.settings();
  EXPECT_EQ(s.punch_in, 1.0);
  EXPECT_EQ(s.punch_out, std::nullopt);
  // The inner play starts no write pass.
  EXPECT_FALSE(write_locks.active);
}

TEST_F(Dispatch, RecordingStartWithoutPreRollRecordsAtOnce) {
  transport(tc::Seek{1.0});
  dispatch(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  // With no pre-roll, recording starts where the transport stands, with no punch-in gate.
  EXPECT_EQ(engine.session.transport().position, 1.0);
  EXPECT_EQ(capture.settings().punch_in, std::nullopt);
}

TEST_F(Dispatch, RecordingStartWhilePlayingOnlyReadsThePosition) {
  transport(tc::Seek{3.0});
  transport(tc::Play{});
  dispatch(ec::RecordingStart{std::nullopt, std::nullopt, 2.0, false});
  // Already playing: the position is not moved back, but the current 3.0 becomes the punch-in.
  EXPECT_EQ(engine.session.transport().position, 3.0);
  EXPECT_EQ(capture.settings().punch_in, 3.0);  // a pre-roll still gates
}

TEST_F(Dispatch, RecordingPunchRange) {
  struct Case {
    std::optional<double> in;
    std::optional<double> out;
    double pre_roll;
    std::optional<double> punch_in;
    std::optional<double> punch_out;
  };
  const std::optional<double> none;
  // Each case starts stopped at 2.0. Only an in point strictly before the out point, or an in
  // point alone, forms a range; without a range, a pre-roll gates at the 2.0 play position.
  const Case cases[] = {
      {4.0, 8.0, 0.0, 4.0, 8.0},
      {4.0, none, 0.0, 4.0, none},
      {8.0, 4.0, 0.0, none, none},  // punch out before punch in: no range at all
      {4.0, 4.0, 0.0, none, none},
      {none, 8.0, 0.0, none, none},
      {8.0, 4.0, 1.0, 2.0, none},  // no range: the pre-roll's gate at the play position
      {4.0, 8.0, 1.0, 4.0, 8.0},
  };
  for (const Case& c : cases) {
    transport(tc::Stop{});
    transport(tc::Seek{2.0});
    dispatch(ec::RecordingStart{c.in, c.out, c.pre_roll, false});
    const recording::TakeCommitSettings& s = capture.settings();
    EXPECT_EQ(s.punch_in, c.punch_in) << c.in.value_or(-1) << " " << c.out.value_or(-1);
    EXPECT_EQ(s.punch_out, c.punch_out) << c.in.value_or(-1) << " " << c.out.value_or(-1);
  }
}

TEST_F(Dispatch, RecordingSplitsLoopTakesOnlyOverAnEnabledLoop) {
  // The loop is not enabled yet, so a request to split loop takes is turned down.
  dispatch(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, true});
  EXPECT_FALSE(capture.settings().split_loop);
  transport(tc::Stop{});
  transport(tc::SetLoopRange{true, 2.0, 6.0});
  dispatch(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, true});
  EXPECT_TRUE(capture.settings().split_loop);
  EXPECT_EQ(capture.settings().loop_start, 2.0);
  EXPECT_EQ(capture.settings().loop_end, 6.0);
}

TEST_F(Dispatch, RecordingSettingsAreStored) {
  dispatch(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  dispatch(ec::RecordingStop{});
  // RecordingStop leaves record mode on; only SetRecordingMode clears it.
  EXPECT_TRUE(engine.session.record_mode);  // only the mode command turns it off
  dispatch(ec::SetRecordingMode{false});
  EXPECT_FALSE(engine.session.record_mode);

  daw::midi::RecordingQuantizeSettings settings;
  settings.fraction_of_beat = 0.25;
  settings.humanize_beats = 4.0;
  dispatch(ec::SetGroove{settings});
  // The stored groove is the sanitized form of what was sent, so its humanize amount stays within
  // kMaxHumanizeBeats.
  EXPECT_EQ(engine.session.recording_quantize,
            daw::midi::RecordingQuantizeSettings::sanitize(settings));
  EXPECT_LE(engine.session.recording_quantize.humanize_beats,
            daw::midi::RecordingQuantizeSettings::kMaxHumanizeBeats);

  dispatch(ec::SetAutomationReadEnabled{false});
  EXPECT_FALSE(engine.session.automation_read);
}

TEST_F(Dispatch, DelayCompensationIsStoredWithOrWithoutAudio) {
  load();
  dispatch(ec::SetDelayCompensation{latencies({{7, 128}, {8, 0}})});
  EXPECT_EQ(engine.latency.latency_of(7), 128u);
  dispatch(ec::SetDelayCompensation{daw::scheduler::DelayCompensationTable{}});
  // An empty table replaces the old one completely, so id 7 falls back to 0.
  EXPECT_EQ(engine.latency.latency_of(7), 0u);

  ASSERT_TRUE(audio.start());
  // The table is also stored with the device running, and the installed project is kept.
  dispatch(ec::SetDelayCompensation{latencies({{7, 64}})});
  EXPECT_EQ(engine.latency.latency_of(7), 64u);
  EXPECT_TRUE(engine.installed.has_value());
}

TEST_F(Dispatch, LiveInputSettingsAreStored) {
  dispatch(ec::SetMidiPortRoles{{"ctl"}, {"keys"}});
  EXPECT_EQ(midi_input.control_ports, MidiInputKeys{"ctl"});
  EXPECT_EQ(midi_input.track_ports, MidiInputKeys{"keys"});
  // Two connections here, one for each port named across both roles.
  EXPECT_EQ(midi_input.connections.size(), 2u);

  dispatch(ec::SetMidiLearnActive{true});
  EXPECT_TRUE(mappings.learn_active);
  dispatch(ec::SetMidiNoteIngressEnabled{true});
  EXPECT_TRUE(note_ingress.enabled);

  dispatch(ec::SetMidiMonitorEnabled{true});
  mappings.monitor_buffer.emplace_back();
  mappings.last_monitor_batch = EngineInstant{};
  // Enabling the monitor when it is already on keeps the buffered entry and the batch time.
  dispatch(ec::SetMidiMonitorEnabled{true});
  EXPECT_EQ(mappings.monitor_buffer.size(), 1u);
  // Turning the monitor off empties its buffer and forgets the last batch time.
  dispatch(ec::SetMidiMonitorEnabled{false});
  EXPECT_FALSE(mappings.monitor_enabled);
  EXPECT_TRUE(mappings.monitor_buffer.empty());
  EXPECT_FALSE(mappings.last_monitor_batch.has_value());
}

}  // namespace
}  // namespace korvanel::runtime

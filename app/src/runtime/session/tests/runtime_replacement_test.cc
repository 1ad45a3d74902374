/*
 * Drives an engine fixture through replacing its installed project runtime and checks the MIDI
 * commands, transport state, notices and revisions that result. A full install compiles the
 * project and connects ports. A reinstall with the same content only advances the installed state
 * revision, while changed content raises the runtime revision and releases notes that no longer
 * sound. A shorter project or a failing build is handled without leaving the transport out of
 * range. Partial patches recompile named MIDI clips or only the input routes of an installed
 * runtime. Each test drains MIDI and session outputs with the fixture's take helpers, so its
 * checks see only what the step under test produced.
 */
#include "korvanel/runtime/session/runtime_replacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_test_support.h"
#include "korvanel/runtime/session/midi_windows.h"

namespace korvanel::runtime {
namespace {

using daw::midi::midi_out::ConnectPort;
using daw::midi::midi_out::ShortMessage;
using daw::scheduler::HeldNoteKey;
using daw::transport::TransportStatus;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;
using testing::Entry;
using testing::shared_project;

// 120 bpm, 8 bars of 4/4: a MIDI track "m" on "port-a" holding note 60 over beats 0..4, and an
// instrument track "i" holding note 64 over beats 1..2.
ProjectBuilder two_tracks(std::uint32_t bars = 8) {
  // At 4 quarters a bar, 8 bars end at 32, and 4 bars at 16.
  ProjectBuilder builder;
  builder.model().length_bars = bars;
  project::MidiTrack midi = make_midi_track("m", 0, "port-a");
  midi.midi_input = "keys";
  builder.add_track(midi).add_track(make_instrument_track("i"));
  builder.add_midi_clip("m", make_midi_clip("c1", 0.0, 4.0, {make_note(60, 0.0, 4.0)}));
  builder.add_midi_clip("i", make_midi_clip("c2", 0.0, 4.0, {make_note(64, 1.0, 1.0)}));
  return builder;
}

// The key under which the cursor holds track m's note 60: channel 0, port "port-a".
const HeldNoteKey kNote60{0, 60, std::string("port-a")};

std::vector<daw::midi::MidiOutCommand> note_off_60() {
  // The single note-off that tests expect when note 60 on m is cut short.
  return {ShortMessage{daw::midi::PackedMidiMessage::from_bytes(0x80, 60, 0, 3), "port-a"}};
}

class Replacement : public ::testing::Test, public testing::EngineFixture {
 protected:
  // Installs, plays and moves to `beats` (120 bpm: half a second a beat).
  void install_and_play_to(std::shared_ptr<const project::Project> project, double beats) {
    // The sequence installs, plays, lets beats × 0.5 seconds pass and advances once. Draining MIDI
    // and outputs at the end leaves the next step's output isolated; for example, beats 1.0 passes
    // 0.5 s, inside note 60 (0..4).
    install_project_runtime(engine, std::move(project), sink);
    engine.session.play(io());
    pass(beats * 0.5);
    engine.session.advance_playing_session(io());
    take_midi();
    engine.session.take_session_outputs();
  }
  // How many times the session's cursor holds note 60 on port-a.
  std::uint32_t held_60() const { return engine.session.playback().cursor.held_count(kNote60); }
};

TEST_F(Replacement, TheFirstInstallConnectsPortsAndRaisesTheEpoch) {
  const auto project = shared_project(two_tracks());
  const RuntimeApplyOutcome outcome = install_project_runtime(engine, project, sink);
  EXPECT_TRUE(outcome.applied);
  EXPECT_TRUE(outcome.content_changed);
  EXPECT_FALSE(outcome.transport_reset);
  // One route per track, in track order. The instrument track has no input, and only the named
  // input "keys" becomes a key.
  EXPECT_EQ(outcome.routes,
            (std::vector<TrackMidiInputRoute>{{"m", "keys", false, std::nullopt},
                                              {"i", std::nullopt, false, std::nullopt}}));
  EXPECT_EQ(outcome.keys, MidiInputKeys{"keys"});
  // A single ConnectPort, since "port-a" is the only named output.
  EXPECT_EQ(take_midi(), (std::vector{Entry{false, {}, std::nullopt, ConnectPort{"port-a"}}}));
  EXPECT_EQ(engine.current_project, project);
  ASSERT_TRUE(engine.installed);
  EXPECT_EQ(engine.installed->state_revision, 1u);
  EXPECT_EQ(engine.runtime_revision(), 1u);
  EXPECT_EQ(engine.session.transport().end_position, 32.0);
  EXPECT_EQ(engine.instruments.size(), 1u);
  const SessionOutputs outputs = engine.session.take_session_outputs();
  // A first install emits a timeline notice and then a project revision notice carrying revision
  // 1.
  ASSERT_EQ(outputs.notices.size(), 2u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::Timeline);
  EXPECT_EQ(outputs.notices[1].kind, TransportNoticeKind::ProjectRevision);
  EXPECT_EQ(outputs.notices[1].revision, 1u);
}

TEST_F(Replacement, TheSameProjectTwiceChangesNothingButTheInstalledState) {
  install_and_play_to(shared_project(two_tracks()), 1.0);
  ASSERT_EQ(held_60(), 1u);
  const std::uint64_t timeline = engine.session.timeline_revision();

  const auto again = shared_project(two_tracks());
  const RuntimeApplyOutcome outcome = install_project_runtime(engine, again, sink);
  EXPECT_TRUE(outcome.applied);
  EXPECT_FALSE(outcome.content_changed);
  // No connect-port commands, nothing released; the cursor still holds its note.
  EXPECT_TRUE(take_midi().empty());
  EXPECT_EQ(held_60(), 1u);
  // Unchanged content leaves the runtime revision at 1 while the installed state revision moves to
  // 2.
  EXPECT_EQ(engine.runtime_revision(), 1u);
  EXPECT_EQ(engine.installed->state_revision, 2u);
  EXPECT_EQ(engine.current_project, again);
  EXPECT_TRUE(engine.pending_instrument_blocks.empty());
  // The timeline was looked at again and found the same.
  EXPECT_EQ(engine.session.timeline_revision(), timeline);
  EXPECT_TRUE(take_notice_kinds().empty());
}

TEST_F(Replacement, AChangedProjectReleasesWhatNoLongerSoundsAndKeepsTheRest) {
  // Rebuilds the project with only the notes of the first clip, c1 on m, replaced.
  const auto with_notes = [](std::vector<project::MidiNote> clip_notes) {
    ProjectBuilder builder = two_tracks();
    builder.arrangement().clips_by_track.front().mutate().midi_clips.front().mutate().notes =
        std::move(clip_notes);
    return shared_project(builder);
  };
  // At beat 1 both 60 and 61 are sounding.
  install_and_play_to(with_notes({make_note(60, 0.0, 4.0), make_note(61, 0.0, 4.0)}), 1.0);
  const RuntimeApplyOutcome outcome =
      install_project_runtime(engine, with_notes({make_note(60, 0.0, 4.0)}), sink);
  EXPECT_TRUE(outcome.content_changed);
  // The port is connected again (the content changed), then only the dropped note stops.
  EXPECT_EQ(take_midi(), (std::vector<Entry>{{false, {}, std::nullopt, ConnectPort{"port-a"}},
                                             Entry::short_message(0x80, 61, 0, 3, "port-a")}));
  EXPECT_EQ(held_60(), 1u);
  // Changed content raises the runtime revision from 1 to 2.
  EXPECT_EQ(engine.runtime_revision(), 2u);
  EXPECT_EQ(take_notice_kinds(), std::vector{TransportNoticeKind::ProjectRevision});
  // The kept note is still ended by a pause.
  engine.session.pause(io());
  const std::vector<Entry> midi = take_midi();
  EXPECT_NE(std::find(midi.begin(), midi.end(), Entry::short_message(0x80, 60, 0, 3, "port-a")),
            midi.end());
}

TEST_F(Replacement, AShorterProjectStopsTheTransportAtTheLoweredMarker) {
  install_project_runtime(engine, shared_project(two_tracks()), sink);
  // The sequence seeks to 20, then plays for 2 s, which is 4 beats, so the position is 24.
  engine.session.seek(20.0, io());
  engine.session.play(io());
  pass(2.0);
  engine.session.advance_playing_session(io());
  ASSERT_EQ(engine.session.transport().position, 24.0);
  take_midi();
  engine.session.take_session_outputs();

  const RuntimeApplyOutcome outcome =
      install_project_runtime(engine, shared_project(two_tracks(4)), sink);
  EXPECT_TRUE(outcome.transport_reset);
  const daw::transport::TransportState& transport = engine.session.transport();
  EXPECT_EQ(transport.status, TransportStatus::Stopped);
  EXPECT_EQ(transport.end_position, 16.0);
  EXPECT_EQ(transport.insertion_marker, 16.0);
  EXPECT_EQ(transport.position, 16.0);
  EXPECT_TRUE(engine.all_notes_off_pending);
  const std::vector<Entry> midi = take_midi();
  // Stopping queues an all-notes-off, which appears among the MIDI commands.
  EXPECT_NE(std::find(midi.begin(), midi.end(), Entry::notes_off()), midi.end());
  const std::vector<TransportNoticeKind> kinds = take_notice_kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], TransportNoticeKind::Stop);
  EXPECT_EQ(kinds[1], TransportNoticeKind::Seek);
}

TEST_F(Replacement, LengthsKeepTheTransportInRange) {
  struct Row {
    double length;
    double end;
  };
  for (const Row row :
       {Row{std::numeric_limits<double>::quiet_NaN(), 0.0}, Row{-4.0, 0.0}, Row{8.0, 8.0}}) {
    EngineThreadState state;
    state.session.transport().seek(2.0);
    EXPECT_EQ(fit_transport_to_length(state, row.length), row.end < 2.0);
    EXPECT_EQ(state.session.transport().end_position, row.end);
    EXPECT_EQ(state.session.transport().position, std::min(row.end, 2.0));
  }
}

TEST_F(Replacement, AFailedBuildKeepsEverythingAndAnswersThePreviousRoutes) {
  const auto project = shared_project(two_tracks());
  const RuntimeApplyOutcome first = install_project_runtime(engine, project, sink);
  engine.session.seek(3.0, io());
  take_midi();
  engine.session.take_session_outputs();

  ProjectBuilder broken = two_tracks();
  // A second track named "m" makes the build fail on a duplicate id.
  broken.add_track(make_midi_track("m"));
  const RuntimeApplyOutcome outcome = install_project_runtime(engine, shared_project(broken), sink);
  EXPECT_FALSE(outcome.applied);
  // The failed outcome still answers with the routes and keys of the installed runtime.
  EXPECT_EQ(outcome.routes, first.routes);
  EXPECT_EQ(outcome.keys, first.keys);
  EXPECT_EQ(engine.current_project, project);
  EXPECT_EQ(engine.installed->state_revision, 1u);
  EXPECT_EQ(engine.runtime_revision(), 1u);
  EXPECT_EQ(engine.session.transport().position, 3.0);
  EXPECT_TRUE(take_midi().empty());
  EXPECT_TRUE(take_notice_kinds().empty());
}

TEST_F(Replacement, LoadAndSeekWithAFailingProjectStillSeeks) {
  ProjectBuilder broken = two_tracks();
  broken.add_track(make_midi_track("m"));
  const RuntimeApplyOutcome outcome =
      load_project_and_seek(engine, shared_project(broken), 3.0, sink, notes);
  EXPECT_FALSE(outcome.applied);
  // With nothing installed before, the failed outcome equals a default one, with no routes or
  // keys.
  EXPECT_EQ(outcome, RuntimeApplyOutcome{});
  EXPECT_EQ(engine.current_project, nullptr);
  // The seek still happens: position and insertion marker both move to 3 and notes-off is pending,
  // with a single seek notice.
  EXPECT_EQ(engine.session.transport().position, 3.0);
  EXPECT_EQ(engine.session.transport().insertion_marker, 3.0);
  EXPECT_TRUE(engine.all_notes_off_pending);
  EXPECT_EQ(take_notice_kinds(), std::vector{TransportNoticeKind::Seek});
}

TEST_F(Replacement, PlayFromStoppedSendsTheInitialProgramsAndNamesThemForThePage) {
  ProjectBuilder builder = two_tracks();
  std::get<project::MidiTrack>(builder.model().tracks[0]).initial_program =
      project::InitialProgram{true, 1, std::nullopt, 5};
  install_project_runtime(engine, shared_project(builder), sink);
  take_midi();
  const auto event = engine_play(engine, io());
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->track_ids, std::vector<std::string>{"m"});
  const auto message = protocol::initial_programs_sent_event(*event);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->name, "transport:initial-programs-sent");
  EXPECT_EQ(message->payload, R"({"trackIds":["m"]})");
  const std::vector<Entry> midi = take_midi();
  ASSERT_FALSE(midi.empty());
  // The program change for m is the first MIDI command after play, on m's port.
  EXPECT_EQ(midi.front().other, daw::midi::MidiOutCommand(daw::midi::midi_out::ProgramChange{
                                    0, 5, 1, std::nullopt, "port-a"}));
  // From paused: no programs again.
  engine.session.pause(io());
  // Playing again after a pause sends no programs and returns no event.
  EXPECT_FALSE(engine_play(engine, io()).has_value());
}

// --- Patches

class Patches : public Replacement {
 protected:
  // Every patch test starts from an install at revision 1 playing at beat 1, with note 60 held.
  void SetUp() override { install_and_play_to(shared_project(two_tracks()), 1.0); }
};

TEST_F(Patches, BadItemsRejectTheWholePatch) {
  ProjectBuilder no_arrangement = two_tracks();
  no_arrangement.model().active_arrangement_id = "elsewhere";
  ProjectBuilder with_audio = two_tracks();
  with_audio.add_track(playback::testing::make_audio_track("a"));
  struct Row {
    const char* name;
    ProjectBuilder project;
    std::vector<mirror::MidiClipPatchItem> items;
  };
  // Each row names a fault that rejects the whole list, including when one item in a list is
  // valid. The last row asks for a clip that does not exist and does not mark it removed.
  const std::vector<Row> rows{
      {"no active arrangement", no_arrangement, {{"m", "c1", std::nullopt, false}}},
      {"missing track",
       two_tracks(),
       {{"m", "c1", std::nullopt, false}, {"x", "c1", std::nullopt, false}}},
      {"audio track", with_audio, {{"a", "c9", std::nullopt, true}}},
      {"missing clip not removed", two_tracks(), {{"m", "gone", std::nullopt, false}}},
  };
  const auto installed = engine.current_project;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(apply_midi_clip_patch(engine, shared_project(row.project), row.items));
    // A rejected patch leaves the installed project, both revisions and the notices untouched.
    EXPECT_EQ(engine.current_project, installed);
    EXPECT_EQ(engine.installed->state_revision, 1u);
    EXPECT_EQ(engine.runtime_revision(), 1u);
    EXPECT_TRUE(take_notice_kinds().empty());
  }
  // An engine with nothing installed rejects even an empty item list.
  EngineThreadState empty;
  EXPECT_FALSE(apply_midi_clip_patch(empty, shared_project(two_tracks()),
                                     std::vector<mirror::MidiClipPatchItem>{}));
}

TEST_F(Patches, ARemovedClipLosesItsEventsAndItsNotes) {
  ProjectBuilder edited = two_tracks();
  edited.arrangement().clips_by_track.front().mutate().midi_clips.clear();
  const auto project = shared_project(edited);
  const std::vector<mirror::MidiClipPatchItem> items{{"m", "c1", std::nullopt, true}};
  const auto outcome = apply_midi_clip_patch(engine, project, items);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->applied);
  EXPECT_TRUE(outcome->content_changed);
  EXPECT_EQ(outcome->keys, MidiInputKeys{"keys"});
  EXPECT_EQ(engine.current_project, project);
  EXPECT_EQ(engine.installed->state_revision, 2u);
  for (const auto& event : engine.installed->compiled.runtime_midi_events) {
    EXPECT_NE(event.clip_id, std::optional<std::string>("c1"));
  }
  SessionOutputs outputs = engine.session.take_session_outputs();
  // Removing c1 releases its held note 60 with exactly the one note-off.
  EXPECT_EQ(outputs.midi_messages, note_off_60());
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::ProjectRevision);
  // The patch's notice carries state revision 2.
  EXPECT_EQ(outputs.notices[0].revision, 2u);
}

TEST_F(Patches, AClipMovedToAnotherTrackFallsSilentOnTheOldOne) {
  ProjectBuilder moved = two_tracks();
  moved.add_track(make_midi_track("m2", 1, "port-a"));
  auto& entries = moved.arrangement().clips_by_track;
  project::SharedRecord<project::MidiClip> clip = entries.front()->midi_clips.front();
  entries.front().mutate().midi_clips.clear();
  moved.add_midi_clip("m2", *clip);
  // The item names the new track m2 and the former track "m". c1 is on m2 now, which shares port-a
  // but uses channel 1.
  const std::vector<mirror::MidiClipPatchItem> items{{"m2", "c1", std::string("m"), false}};
  ASSERT_TRUE(apply_midi_clip_patch(engine, shared_project(moved), items));

  SessionOutputs outputs = engine.session.take_session_outputs();
  // Only the old track's note is released, on channel 0.
  EXPECT_EQ(outputs.midi_messages, note_off_60());
  // Each clip change raised the epoch: first silence on "m", then the events on "m2".
  ASSERT_EQ(outputs.notices.size(), 2u);
  EXPECT_EQ(outputs.notices[1].revision, 3u);
  bool on_new_track = false;
  for (const auto& event : engine.installed->compiled.runtime_midi_events) {
    if (event.clip_id == std::optional<std::string>("c1")) {
      EXPECT_EQ(event.channel(), 1u);
      on_new_track = true;
    }
  }
  EXPECT_TRUE(on_new_track);
  // The clip plays on from the new track: its note-off at beat 4 goes out on channel 1.
  pass(2.0);
  engine.session.advance_playing_session(io());
  const std::vector<Entry> midi = take_midi();
  // 0x81 is a note-off on channel 1: the note continues on m2's channel.
  EXPECT_NE(std::find(midi.begin(), midi.end(), Entry::short_message(0x81, 60, 0, 3, "port-a")),
            midi.end());
}

TEST_F(Patches, WithATrackSoloedAClipElsewhereCompilesToNothing) {
  ProjectBuilder soloed = two_tracks();
  // The instrument track is soloed and m is not, so recompiling c1 must produce no events for it.
  std::get<project::InstrumentTrack>(soloed.model().tracks[1]).solo = true;
  const std::vector<mirror::MidiClipPatchItem> items{{"m", "c1", std::nullopt, false}};
  ASSERT_TRUE(apply_midi_clip_patch(engine, shared_project(soloed), items));
  for (const auto& event : engine.installed->compiled.runtime_midi_events) {
    EXPECT_NE(event.clip_id, std::optional<std::string>("c1"));
  }
}

TEST_F(Patches, InputProjectionChangesRoutesNotEvents) {
  ProjectBuilder rerouted = two_tracks();
  auto& midi = std::get<project::MidiTrack>(rerouted.model().tracks[0]);
  midi.midi_input = "pads";
  midi.armed = true;
  const CompiledPlaybackSnapshot before = engine.installed->compiled;
  const auto outcome = apply_input_projection_patch(engine, shared_project(rerouted));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->content_changed);
  EXPECT_EQ(outcome->routes.front(), (TrackMidiInputRoute{"m", "pads", true, std::nullopt}));
  EXPECT_EQ(outcome->keys, MidiInputKeys{"pads"});
  // Rerouting the input changes the routes and keys but not the compiled events. The state
  // revision still advances to 2, and no MIDI commands or notices go out.
  EXPECT_FALSE(compiled_content_differs(before, engine.installed->compiled));
  EXPECT_EQ(engine.installed->state_revision, 2u);
  EXPECT_TRUE(take_midi().empty());
  const SessionOutputs outputs = engine.session.take_session_outputs();
  EXPECT_TRUE(outputs.notices.empty());
  EXPECT_TRUE(outputs.midi_messages.empty());
  EngineThreadState empty;
  // As with clip patches, an engine with nothing installed refuses.
  EXPECT_FALSE(apply_input_projection_patch(empty, shared_project(rerouted)));
}

TEST(RouteRecords, KeysLeaveOutAnyPortAndEmptyNames) {
  std::vector<RuntimeTrackRecord> records(4);
  records[0].midi_input = "a";
  records[1].midi_input = "__all__";
  records[2].midi_input = "";
  records[3].midi_input = "a";
  // Keys omit "__all__" and the empty name and list "a" once. Routes keep one entry per record.
  EXPECT_EQ(midi_input_keys_from_records(records), MidiInputKeys{"a"});
  EXPECT_EQ(midi_input_routes_from_records(records).size(), 4u);
}

}  // namespace
}  // namespace korvanel::runtime

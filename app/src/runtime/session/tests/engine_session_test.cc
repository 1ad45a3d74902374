/*
 * Drives EngineSession on a hand-moved clock with a recording MIDI output and checks the MIDI sent
 * and the notices produced for play, pause, stop, seek, loop wrap, reaching the end, initial
 * programs, timeline rebuilds and revisions. At the default 120 bpm one quarter lasts 0.5 s, and
 * at 48000 Hz that is 24000 samples. So seconds equal quarters / 2, position 3.0 is 72000 samples,
 * and quarters 4..5 span samples 96000..120000.
 */
#include "korvanel/runtime/session/engine_session.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "daw/midi/recording_midi_output_sink.h"
#include "project_builders.h"

namespace korvanel::runtime {
namespace {

using daw::midi::ClockTransport;
using daw::midi::MidiOutCommand;
using daw::midi::RecordingMidiOutputSink;
using daw::transport::TransportStatus;
namespace midi_out = daw::midi::midi_out;
using Entry = RecordingMidiOutputSink::Entry;

// Wraps a non-short MIDI output command as a recorded entry.
Entry other(MidiOutCommand command) {
  return {false, {}, std::nullopt, std::move(command)};
}
Entry song_position(double beats) {
  return other(midi_out::SongPosition{beats});
}
Entry transport(ClockTransport action) {
  return other(midi_out::Transport{action});
}
Entry clock_advance(double beats) {
  return other(midi_out::ClockAdvance{beats});
}
// Note on uses status 0x90 and velocity 100; note off uses status 0x80 and velocity 0.
Entry note_on(std::uint8_t key) {
  return Entry::short_message(0x90, key, 100);
}
Entry note_off(std::uint8_t key) {
  return Entry::short_message(0x80, key, 0);
}

// A session on a hand-moved clock, with a recording MIDI output.
class SessionTest : public ::testing::Test {
 protected:
  // The session reads `now_` as its clock, so time advances only through `pass`.
  SessionTest() : session_([this] { return now_; }) {}

  SessionIo io() { return {sink_, notes_}; }
  void pass(double seconds) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }
  // Returns and clears everything sent so far, so each check sees only the MIDI produced since the
  // last take.
  std::vector<Entry> take_midi() {
    std::vector<Entry> taken = sink_.entries();
    sink_.clear();
    return taken;
  }
  std::vector<TransportNoticeKind> notice_kinds() {
    std::vector<TransportNoticeKind> kinds;
    for (const TransportNotice& notice : session_.take_session_outputs().notices) {
      kinds.push_back(notice.kind);
    }
    return kinds;
  }
  // One note on the default port: on at `on`, off at `off` (quarters).
  void load_note(std::uint8_t key, double on, double off) {
    events_.push_back({std::nullopt, std::string("clip"), on, 0x90, key, 100, 3});
    events_.push_back({std::nullopt, std::string("clip"), off, 0x80, key, 0, 3});
    // The cursor is rebuilt from the current transport position each time a note is added.
    session_.playback().cursor.rebuild(events_, session_.transport().position);
  }

  SessionInstant now_{};
  EngineSession session_;
  RecordingMidiOutputSink sink_;
  daw::midi::RecordingNoteTracker notes_;
  std::vector<daw::scheduler::RuntimeMidiEvent> events_;
};

TEST_F(SessionTest, PlayFromStoppedSendsProgramsThenSongPositionAndStart) {
  auto data = std::make_shared<SessionProjectData>();
  data->initial_programs = {{"t1", 2, 5, 1, std::nullopt, std::string("out")}};
  session_.set_project_data(data);

  const auto sent = session_.play(io());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, data->initial_programs);
  // From stopped at 0, the initial program goes out before Song Position 0 and Start.
  EXPECT_EQ(take_midi(),
            (std::vector<Entry>{other(midi_out::ProgramChange{2, 5, 1, std::nullopt, "out"}),
                                song_position(0.0), transport(ClockTransport::Start)}));
  const SessionOutputs outputs = session_.take_session_outputs();
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::Play);
  EXPECT_EQ(session_.transport().status, TransportStatus::Playing);
  EXPECT_EQ(session_.transport_revision(), 1u);

  // Already playing: nothing on the wire and nothing for the audio thread (a jump to where it
  // stands would drop what was handed out ahead); only the revision moves.
  EXPECT_FALSE(session_.play(io()).has_value());
  EXPECT_TRUE(take_midi().empty());
  const SessionOutputs again = session_.take_session_outputs();
  EXPECT_TRUE(again.notices.empty());
  EXPECT_FALSE(again.advanced);
  EXPECT_EQ(session_.transport_revision(), 2u);
}

// "muted" is muted and "disabled" has its initial program switched off, so neither is sent. "off"
// is still returned but gets no Program Change on the wire, so four entries result: two programs,
// Song Position and Start.
TEST_F(SessionTest, InitialProgramsOfTheSoundingMidiTracks) {
  using playback::testing::make_midi_track;
  auto with_program = [](project::MidiTrack track, std::uint8_t program) {
    track.initial_program = project::InitialProgram{true, 1, std::nullopt, program};
    return project::Track(std::move(track));
  };
  project::MidiTrack muted = make_midi_track("muted");
  muted.mute = true;
  project::MidiTrack disabled = make_midi_track("disabled");
  disabled.initial_program = project::InitialProgram{false, std::nullopt, std::nullopt, 3};
  playback::testing::ProjectBuilder builder;
  builder.add_track(with_program(make_midi_track("a", 2, "synth"), 5))
      .add_track(with_program(make_midi_track("off", 0, "__off__"), 6))
      .add_track(with_program(make_midi_track("default", 3, std::nullopt), 7))
      .add_track(with_program(muted, 8))
      .add_track(disabled);
  project::Project project{builder.model(), {}};

  session_.set_project_data(std::make_shared<SessionProjectData>(session_project_data_of(project)));
  const auto sent = session_.play(io());
  ASSERT_TRUE(sent.has_value());
  std::vector<std::string> ids;
  for (const TrackInitialProgram& program : *sent)
    ids.push_back(program.track_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "off", "default"}));
  const std::vector<Entry> midi = take_midi();
  ASSERT_EQ(midi.size(), 4u);
  EXPECT_EQ(midi[0], other(midi_out::ProgramChange{2, 5, 1, std::nullopt, "synth"}));
  EXPECT_EQ(midi[1], other(midi_out::ProgramChange{3, 7, 1, std::nullopt, std::nullopt}));

  // With a MIDI track soloed only soloed tracks get theirs.
  std::get<project::MidiTrack>(project.model.tracks[2]).solo = true;
  const SessionProjectData soloed = session_project_data_of(project);
  ASSERT_EQ(soloed.initial_programs.size(), 1u);
  EXPECT_EQ(soloed.initial_programs[0].track_id, "default");
}

TEST_F(SessionTest, PlayWithoutProgramsReturnsNothing) {
  session_.set_project_data(std::make_shared<SessionProjectData>());
  // With no initial programs, play returns nullopt.
  EXPECT_FALSE(session_.play(io()).has_value());
}

TEST_F(SessionTest, ResumeReturnsToTheInsertionMarkerAndContinues) {
  session_.seek(2.0, io());
  session_.play(io());
  // Starting at 2.0, the transport reaches 3.0 before the pause.
  pass(0.5);  // one quarter at 120 bpm
  session_.pause(io());
  EXPECT_EQ(session_.transport().status, TransportStatus::Paused);
  EXPECT_DOUBLE_EQ(session_.transport().position, 3.0);
  std::vector<Entry> midi = take_midi();
  ASSERT_FALSE(midi.empty());
  EXPECT_EQ(midi.back(), transport(ClockTransport::Stop));
  session_.take_session_outputs();

  EXPECT_FALSE(session_.play(io()).has_value());
  EXPECT_EQ(session_.transport().position, 2.0);
  // Chased (all notes off), told where and continued; no programs, no Start.
  midi = take_midi();
  ASSERT_GE(midi.size(), 2u);
  EXPECT_EQ(midi[midi.size() - 2], song_position(2.0));
  EXPECT_EQ(midi.back(), transport(ClockTransport::Continue));
  EXPECT_NE(std::find(midi.begin(), midi.end(), Entry::notes_off()), midi.end());
  const SessionOutputs outputs = session_.take_session_outputs();
  EXPECT_TRUE(outputs.jumped);
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].quarters, 2.0);
  // Returning to the marker at 2.0 quarters gives 1.0 s at 120 bpm.
  EXPECT_DOUBLE_EQ(outputs.notices[0].seconds, 1.0);
}

TEST_F(SessionTest, SyncStartsOnlyFromZeroAndContinuesAloneOnlyWhenNothingMoved) {
  session_.seek(3.0, io());
  take_midi();
  session_.play(io());
  // Starting away from 0 sends Continue, not Start.
  EXPECT_EQ(take_midi(),
            (std::vector<Entry>{song_position(3.0), transport(ClockTransport::Continue)}));
  session_.pause(io());  // no time passed: still at the marker
  take_midi();
  session_.play(io());
  // No time passed while paused, so the position did not move and only Continue is sent.
  EXPECT_EQ(take_midi(), (std::vector<Entry>{transport(ClockTransport::Continue)}));
}

TEST_F(SessionTest, StopChasesToTheMarkerAndResetsTheClock) {
  load_note(60, 0.0, 4.0);
  session_.play(io());
  take_midi();
  pass(0.5);
  session_.advance_playing_session(io());
  // The note at 0 sounds within the first half second, which is one quarter of clock advance.
  EXPECT_EQ(take_midi(), (std::vector<Entry>{note_on(60), clock_advance(1.0)}));
  session_.take_session_outputs();

  session_.stop(io());
  EXPECT_EQ(session_.transport().status, TransportStatus::Stopped);
  EXPECT_EQ(session_.transport().position, 0.0);
  // The sounding note is ended, then all notes off, Transport Stop and a clock reset follow, and
  // the position returns to the marker at 0.
  EXPECT_EQ(take_midi(),
            (std::vector<Entry>{note_off(60), Entry::notes_off(), transport(ClockTransport::Stop),
                                other(midi_out::ResetClock{})}));
  EXPECT_EQ(notice_kinds(), std::vector{TransportNoticeKind::Stop});

  // Stopping again sends no Transport Stop, but still resets the clock.
  session_.stop(io());
  EXPECT_EQ(take_midi(), (std::vector<Entry>{Entry::notes_off(), other(midi_out::ResetClock{})}));
}

TEST_F(SessionTest, SeekClampsMovesTheMarkerAndSendsSongPosition) {
  session_.transport().end_position = 8.0;
  const struct {
    double given;
    double kept;
  } cases[] = {{12.0, 8.0}, {-1.0, 0.0}, {3.0, 3.0}};
  for (const auto& c : cases) {
    session_.seek(c.given, io());
    EXPECT_EQ(session_.transport().insertion_marker, c.kept);
    EXPECT_EQ(take_midi(), (std::vector<Entry>{Entry::notes_off(), song_position(c.kept)}));
    const SessionOutputs outputs = session_.take_session_outputs();
    ASSERT_EQ(outputs.notices.size(), 1u);
    EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::Seek);
    EXPECT_EQ(outputs.notices[0].quarters, c.kept);
    EXPECT_DOUBLE_EQ(outputs.notices[0].seconds, c.kept / 2.0);
  }
  EXPECT_EQ(session_.transport().status, TransportStatus::Stopped);
}

TEST_F(SessionTest, SeekIntoASoundingNoteChasesIt) {
  load_note(64, 1.0, 5.0);
  session_.seek(2.0, io());
  session_.play(io());
  take_midi();
  pass(0.25);
  session_.advance_playing_session(io());
  // Playback starts at 2.0 inside a note that runs 1..5, so the note is sent on at once; 0.25 s
  // advances half a quarter.
  EXPECT_EQ(take_midi(), (std::vector<Entry>{note_on(64), clock_advance(0.5)}));
}

TEST_F(SessionTest, LoopWrapReportsTheLoopStartAndSeeksTheAudioPastIt) {
  session_.set_loop(true, 4.0, 8.0);
  session_.seek(7.0, io());
  session_.play(io());
  take_midi();
  session_.take_session_outputs();
  pass(1.0);  // two quarters: 9.0 wraps to 5.0
  session_.advance_playing_session(io());
  // Wrapped at the 4..8 loop.
  EXPECT_DOUBLE_EQ(session_.transport().position, 5.0);
  EXPECT_EQ(take_midi(), (std::vector<Entry>{clock_advance(2.0)}));
  // The loop start is reported once and then cleared.
  EXPECT_EQ(session_.take_loop_wrap(), std::optional<double>(4.0));
  EXPECT_EQ(session_.take_loop_wrap(), std::nullopt);
  const SessionOutputs outputs = session_.take_session_outputs();
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::Seek);
  EXPECT_DOUBLE_EQ(outputs.notices[0].quarters, 5.0);
  // Samples 96000..120000 are quarters 4..5, the part played again after the wrap.
  EXPECT_EQ(outputs.wrap_window, (SampleWindow{96000, 120000}));
  EXPECT_FALSE(outputs.jumped);
  // The window from 5.0 on is rendered before the seek goes out.
  EXPECT_TRUE(outputs.advanced);
}

TEST_F(SessionTest, ReachingTheEndStopsAtTheMarker) {
  load_note(60, 3.0, 10.0);
  session_.transport().end_position = 4.0;
  session_.seek(1.0, io());
  session_.play(io());
  take_midi();
  session_.take_session_outputs();
  // Two seconds would cover four quarters from 1.0, but the end at 4.0 is reached after three.
  pass(2.0);
  session_.advance_playing_session(io());
  EXPECT_EQ(session_.transport().status, TransportStatus::Stopped);
  EXPECT_EQ(session_.transport().position, 1.0);
  // The note sounds up to the end, stops, and all-notes-off follows the jump back.
  EXPECT_EQ(take_midi(), (std::vector<Entry>{note_on(60), note_off(60), Entry::notes_off(),
                                             clock_advance(3.0)}));
  const SessionOutputs outputs = session_.take_session_outputs();
  EXPECT_TRUE(outputs.jumped);
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::Stop);
}

TEST_F(SessionTest, TimelineIsRebuiltOnlyWhenSomethingChanged) {
  session_.rebuild_process_timeline();
  // The first rebuild yields revision 1 and one Timeline notice carrying that timeline.
  EXPECT_EQ(session_.timeline_revision(), 1u);
  SessionOutputs outputs = session_.take_session_outputs();
  ASSERT_EQ(outputs.notices.size(), 1u);
  EXPECT_EQ(outputs.notices[0].kind, TransportNoticeKind::Timeline);
  ASSERT_NE(outputs.notices[0].timeline, nullptr);
  EXPECT_EQ(outputs.notices[0].timeline->revision(), 1u);
  EXPECT_EQ(outputs.pending_timeline, session_.process_timeline());

  session_.set_loop(true, 4.0, 8.0);
  session_.rebuild_process_timeline();
  // Setting the same loop again changes nothing, so the second rebuild keeps revision 2 and adds
  // no notice.
  session_.set_loop(true, 4.0, 8.0);
  session_.rebuild_process_timeline();
  EXPECT_EQ(session_.timeline_revision(), 2u);
  EXPECT_EQ(notice_kinds(), std::vector{TransportNoticeKind::Timeline});
  ASSERT_TRUE(session_.process_timeline()->cycle().has_value());
  EXPECT_EQ(*session_.process_timeline()->cycle(), (daw::CycleRange{4.0, 8.0, true}));
}

TEST_F(SessionTest, SnapshotAndSaturatingRevisions) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The transport revision starts at the maximum; the following seek must leave it there instead
  // of wrapping to 0.
  session_.set_revisions_for_test(7, kMax, 0);
  session_.seek(3.0, io());
  session_.set_loop(true, 1.0, 2.0);
  const daw::transport::TransportSnapshot snapshot = session_.transport_snapshot();
  EXPECT_EQ(snapshot.status, TransportStatus::Stopped);
  EXPECT_EQ(snapshot.position_beats, 3.0);
  EXPECT_EQ(snapshot.insertion_marker, 3.0);
  // 3 quarters × 24000 samples per quarter = 72000.
  EXPECT_EQ(snapshot.position_samples, 72000u);
  EXPECT_EQ(snapshot.project_revision, 7u);
  EXPECT_EQ(snapshot.transport_revision, kMax);
  EXPECT_EQ(snapshot.bpm, 120.0f);
  EXPECT_TRUE(snapshot.loop_enabled);
  EXPECT_EQ(snapshot.loop_start, 1.0);
  EXPECT_EQ(snapshot.loop_end, 2.0);
  EXPECT_EQ(snapshot.sync_mode, daw::transport::TransportSyncMode::Internal);
  EXPECT_EQ(snapshot.snapshot_revision, 0u);
}

}  // namespace
}  // namespace korvanel::runtime

// Incoming MIDI through the engine's dispatch: activity, learn, the monitor, the note report,
// and the live routing to tracks with thru, instrument notes and recording.

#include "korvanel/runtime/engine/midi_input_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daw/core/number_text.h"
#include "daw/midi/midi_recording_quantize.h"
#include "midi_input_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
namespace tc = transport_command;
namespace c = protocol;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_track;
using playback::testing::ProjectBuilder;
using project::MidiChannelSelector;
using namespace testing;

// MIDI tracks "m" (channel 2 to "port-a") and "cc" (channel 3 to "port-c", writing automation
// of controller 1) take "kbd" and are armed; "all" (channel 5 to "port-b") takes every track
// port; the instrument track "i" (plug-in "synth") takes "keys" and is armed.
project::Project live_tracks() {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  project::MidiTrack m = make_midi_track("m", 2, "port-a");
  m.midi_input = "kbd";
  m.armed = true;
  builder.add_track(std::move(m));
  project::MidiTrack cc = make_midi_track("cc", 3, "port-c");
  cc.midi_input = "kbd";
  cc.armed = true;
  // Write mode with a lane on controller 1 makes "cc" the one track that records controller 1 even
  // while record mode is off, as WithoutRecordModeOnlyAutomatedControllersAreRecorded shows.
  cc.automation_mode = project::AutomationMode::write;
  project::AutomationLane lane;
  lane.id = "lane";
  lane.target = playback::testing::make_target("cc", project::automation_kind::kMidiCc);
  lane.target.cc_number = 1;
  cc.automation_lanes.push_back(std::move(lane));
  builder.add_track(std::move(cc));
  project::MidiTrack all = make_midi_track("all", 5, "port-b");
  // "__all__" takes input only from ports given the track role, so "kbd", which no test here gives
  // that role, never reaches "all".
  all.midi_input = "__all__";
  builder.add_track(std::move(all));
  project::InstrumentTrack instrument = make_instrument_track("i");
  // The instrument listens on "keys" only, so notes on "kbd" never reach it and recorded notes
  // list only "m" and "cc".
  instrument.midi_input = "keys";
  instrument.armed = true;
  builder.add_track(std::move(instrument));
  return project::Project{builder.model(), {}};
}

// Expected thru output, whose status carries the listening track's channel, not the input's: a
// note-on arriving on channel 0 goes out as 0x92 from "m" (channel 2) and as 0x93 from "cc"
// (channel 3).
Entry thru(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::string port) {
  return Entry::short_message(status, data1, data2, 3, std::move(port));
}

class MidiInputDispatch : public ::testing::Test, public DispatchFixture {
 protected:
  // Installs live_tracks through the transport and drains what that raises, so later checks see
  // only the messages under test.
  void load() {
    dispatch(ec::Transport{tc::SetProject{live_tracks()}});
    settle();
  }
  // Record mode is set before Play; passing false plays with it off, which still records
  // controllers of write-mode lanes.
  void play_recording(bool record_mode = true) {
    dispatch(ec::SetRecordingMode{record_mode});
    dispatch(ec::Transport{tc::Play{}});
    settle();
  }
  // Empties the MIDI sink and the event queue and clears the dirty flag, so each later expectation
  // counts only what follows.
  void settle() {
    sink.clear();
    take_events();
    snapshot_dirty = false;
  }
  // An input time offset from the engine clock's origin; `arrival` true makes the report name
  // Clock::arrival instead of Clock::device.
  MidiInputTime at(std::chrono::microseconds offset, bool arrival = false) const {
    return {EngineInstant{} + offset, arrival};
  }
};

// Even with learn, the monitor, note reports and a control role all switched on, the one-byte
// system message raises no event, sends no MIDI, leaves learn waiting and leaves the monitor and
// the activity queue empty.
TEST_F(MidiInputDispatch, SystemMessagesProduceNothing) {
  load();
  dispatch(ec::SetMidiPortRoles{{"kbd"}, {"kbd"}});
  dispatch(ec::SetMidiLearnActive{true});
  dispatch(ec::SetMidiMonitorEnabled{true});
  dispatch(ec::SetMidiNoteIngressEnabled{true});
  settle();
  dispatch(ec::MidiInput{"kbd", daw::midi::ParsedMidiMessage::Raw{{0xF8}}, {}});
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(take_midi().empty());
  EXPECT_TRUE(mappings.learn_active);
  EXPECT_TRUE(mappings.monitor_buffer.empty());
  EXPECT_TRUE(input_activity.pending.empty());
}

TEST_F(MidiInputDispatch, NotesShowAtOnceAndOtherMessagesAsBatchedPulses) {
  using Kind = c::MidiActivityKind;
  // Each note gives a batch of its own, and the velocity-0 note-on of key 61 is reported as a
  // note-off.
  dispatch(note_on_in("kbd", 1, 60, 100));
  dispatch(note_on_in("kbd", 1, 61, 0));
  dispatch(note_off_in("kbd", 1, 62));
  EXPECT_EQ(payloads_of<backend_event::MidiInputActivity>(take_events()),
            (std::vector<c::MidiInputActivityBatch>{{{{"kbd", 1, Kind::note_on, 60}}},
                                                    {{{"kbd", 1, Kind::note_off, 61}}},
                                                    {{{"kbd", 1, Kind::note_off, 62}}}}));

  // The first pulse goes out at once; later ones wait for the interval, one per (port,
  // channel), ordered by port and channel.
  dispatch(cc_in("kbd", 4, 1, 1));
  // The first pulse leaves at once and starts the wait; activity keeps the channel as given, while
  // learn and the monitor show it one higher.
  EXPECT_EQ(payloads_of<backend_event::MidiInputActivity>(take_events()),
            (std::vector<c::MidiInputActivityBatch>{{{{"kbd", 4, Kind::pulse, std::nullopt}}}}));
  // Only 10 ms on, still inside the interval: the four messages below just queue.
  pass(0.010);
  dispatch(cc_in("kbd", 4, 1, 2));
  dispatch(midi_in("kbd", MidiShortMessageKind::PitchBend, 2, 0, 8192));
  dispatch(midi_in("a-pad", MidiShortMessageKind::ProgramChange, 9, 3, 0));
  dispatch(cc_in("kbd", 4, 1, 3));
  EXPECT_TRUE(take_events().empty());
  // 40 ms after the first pulse the interval has run out, so the next message flushes everything
  // queued as one batch, one entry per port and channel, sorted with "a-pad" before "kbd" and
  // channel 2 before 4.
  pass(0.030);
  dispatch(midi_in("kbd", MidiShortMessageKind::ChannelPressure, 4, 50, 0));
  EXPECT_EQ(payloads_of<backend_event::MidiInputActivity>(take_events()),
            (std::vector<c::MidiInputActivityBatch>{{{{"a-pad", 9, Kind::pulse, std::nullopt},
                                                      {"kbd", 2, Kind::pulse, std::nullopt},
                                                      {"kbd", 4, Kind::pulse, std::nullopt}}}}));
  // The flush leaves nothing waiting.
  EXPECT_TRUE(input_activity.pending.empty());
}

TEST_F(MidiInputDispatch, LearnTakesTheFirstControllerOnAControlPortAndStops) {
  // The first list names control ports, the second track ports; learn listens only to controllers
  // from a control port.
  dispatch(ec::SetMidiPortRoles{{"ctl"}, {"keys"}});
  dispatch(ec::SetMidiLearnActive{true});
  dispatch(note_on_in("ctl", 3, 60, 100));  // a note is never learned
  dispatch(cc_in("keys", 3, 10, 20));       // nor a controller from a track port
  EXPECT_TRUE(payloads_of<backend_event::MidiLearnCaptured>(take_events()).empty());
  EXPECT_TRUE(mappings.learn_active);

  // A capture shows the channel one higher, 3 becoming 4; the next controller is ignored because
  // learn has switched itself off.
  dispatch(cc_in("ctl", 3, 74, 99));
  dispatch(cc_in("ctl", 4, 75, 98));
  EXPECT_EQ(payloads_of<backend_event::MidiLearnCaptured>(take_events()),
            (std::vector<c::MidiLearnCapture>{{"ctl", 4, 74, 99}}));
  EXPECT_FALSE(mappings.learn_active);

  // The captured message is matched against the table as usual.
  dispatch(ec::SetMidiMappings{{project_entry(
      cc_mapping("x", std::nullopt, MidiChannelSelector::all(), 74, command_target("go")))}});
  // Learn does not swallow a mapped controller: one message yields both the capture and the
  // mapping's command.
  dispatch(ec::SetMidiLearnActive{true});
  dispatch(cc_in("ctl", 15, 74, 127));
  const std::vector<BackendEvent> raised = take_events();
  EXPECT_EQ(payloads_of<backend_event::MidiLearnCaptured>(raised),
            (std::vector<c::MidiLearnCapture>{{"ctl", 16, 74, 127}}));
  EXPECT_EQ(payloads_of<backend_event::MidiMappedCommand>(raised).size(), 1u);
}

TEST_F(MidiInputDispatch, TheMonitorKeepsOneEntryPerControlAndAtMost64) {
  dispatch(ec::SetMidiPortRoles{{"ctl"}, {}});
  // The monitor starts off, so nothing is kept.
  dispatch(cc_in("ctl", 0, 1, 5));
  EXPECT_TRUE(mappings.monitor_buffer.empty());  // off: nothing kept

  dispatch(ec::SetMidiMonitorEnabled{true});
  // A hundred values of one controller collapse into one entry that holds the last, 99; an
  // unmapped control shows the source "track".
  for (std::uint8_t value = 0; value < 100; ++value)
    dispatch(cc_in("ctl", 0, 1, value));
  EXPECT_EQ(mappings.monitor_buffer,
            (std::vector<c::MidiMonitorEvent>{{"ctl", 1, "cc", 1, 99, "track"}}));

  // A velocity-0 note-on is a note-off with value 0; a mapped controller shows as "control"
  // and updates its entry in place; other kinds are not shown.
  dispatch(ec::SetMidiMappings{{project_entry(
      cc_mapping("x", std::nullopt, MidiChannelSelector::all(), 1, macro_target("m")))}});
  dispatch(note_on_in("ctl", 2, 60, 0));
  dispatch(note_on_in("ctl", 2, 61, 90));
  dispatch(cc_in("ctl", 0, 1, 42));
  dispatch(midi_in("ctl", MidiShortMessageKind::PitchBend, 0, 0, 100));
  // The controller entry keeps its first place while its value and source change; the velocity-0
  // note-on appears as noteOff with value 0 and the pitch bend adds nothing.
  EXPECT_EQ(mappings.monitor_buffer, (std::vector<c::MidiMonitorEvent>{
                                         {"ctl", 1, "cc", 1, 42, "control"},
                                         {"ctl", 3, "noteOff", 60, 0, "track"},
                                         {"ctl", 3, "noteOn", 61, 90, "track"},
                                     }));

  // The 65th distinct entry pushes out the oldest.
  dispatch(ec::SetMidiMonitorEnabled{false});
  dispatch(ec::SetMidiMonitorEnabled{true});
  for (std::uint8_t number = 0; number < 65; ++number)
    dispatch(cc_in("ctl", 5, number, 1));
  ASSERT_EQ(mappings.monitor_buffer.size(), 64u);
  EXPECT_EQ(mappings.monitor_buffer.front().number, 1);
  EXPECT_EQ(mappings.monitor_buffer.back().number, 64);
}

TEST_F(MidiInputDispatch, NoteReportsCountUpAndNeverGoBackInTime) {
  using Kind = c::MidiInputNoteKind;
  using Clock = c::MidiCaptureClock;
  // Set directly so the expected reports can name the stream.
  note_ingress.stream_id = "stream";
  // Ingress is still off: no report, and no sequence number used up, since the first report below
  // has sequence 0.
  dispatch(
      midi_in("keys", MidiShortMessageKind::NoteOn, 0, 60, 100, at(std::chrono::microseconds(5))));
  EXPECT_TRUE(payloads_of<backend_event::MidiInputNote>(take_events()).empty());

  dispatch(ec::SetMidiNoteIngressEnabled{true});
  // Drops what enabling raised.
  take_events();
  const std::vector<ec::MidiInput> messages{
      midi_in("keys", MidiShortMessageKind::NoteOn, 1, 60, 100,
              at(std::chrono::microseconds(2500))),
      // The device clock runs backwards: the time stays where it was.
      midi_in("keys", MidiShortMessageKind::NoteOn, 1, 62, 0, at(std::chrono::microseconds(900))),
      midi_in("keys", MidiShortMessageKind::NoteOff, 1, 60, 33,
              at(std::chrono::microseconds(4000), true)),
      // Before the stream began counts as its start.
      midi_in("keys", MidiShortMessageKind::NoteOn, 1, 64, 1,
              {EngineInstant{} - std::chrono::seconds(1), true}),
      // Not notes: no report.
      cc_in("keys", 1, 64, 127),
      midi_in("keys", MidiShortMessageKind::PolyPressure, 1, 60, 10),
  };
  for (const ec::MidiInput& message : messages)
    dispatch(message);
  // Times are microseconds from the stream's origin and never go down: 900 after 2500 reports
  // 2500, and the pre-origin time, counted as 0, reports the latest 4000; the velocity-0 note-on
  // reports as a note-off, and only note messages take sequence numbers.
  EXPECT_EQ(payloads_of<backend_event::MidiInputNote>(take_events()),
            (std::vector<c::MidiInputNoteEvent>{
                {"stream", 0, 2500, Clock::device, "keys", 1, Kind::note_on, 60, 100},
                {"stream", 1, 2500, Clock::device, "keys", 1, Kind::note_off, 62, 0},
                {"stream", 2, 4000, Clock::arrival, "keys", 1, Kind::note_off, 60, 33},
                {"stream", 3, 4000, Clock::arrival, "keys", 1, Kind::note_on, 64, 1},
            }));
}

TEST_F(MidiInputDispatch, NotesGoThruToTheMidiOutputsOfTheTracksThatListen) {
  dispatch(note_on_in("kbd", 0, 60, 100));  // nothing installed: nothing played
  EXPECT_TRUE(take_midi().empty());

  load();
  // With no port roles set, "kbd" reaches only "m" and "cc", which name it.
  dispatch(note_on_in("kbd", 0, 60, 100));
  dispatch(note_on_in("kbd", 0, 60, 0));
  dispatch(midi_in("kbd", MidiShortMessageKind::ProgramChange, 0, 7, 0));  // never thru
  // The velocity-0 note-on goes out unchanged, not turned into a note-off.
  EXPECT_EQ(take_midi(),
            (std::vector<Entry>{thru(0x92, 60, 100, "port-a"), thru(0x93, 60, 100, "port-c"),
                                thru(0x92, 60, 0, "port-a"), thru(0x93, 60, 0, "port-c")}));
  // Stopped: nothing is recorded and the snapshot stays.
  EXPECT_FALSE(snapshot_dirty);
  EXPECT_TRUE(payloads_of<backend_event::RecordingNote>(take_events()).empty());
  // A port that no track names sends nothing.
  dispatch(note_on_in("nobody", 0, 60, 100));
  EXPECT_TRUE(take_midi().empty());
}

TEST_F(MidiInputDispatch, AllInputsMeansTheTrackPortsOnly) {
  load();
  // With no role "pads" reaches no track; as a track port it reaches "all" on channel 5 (0x95); as
  // a control port, nothing again.
  dispatch(note_on_in("pads", 0, 60, 100));
  EXPECT_TRUE(take_midi().empty());
  dispatch(ec::SetMidiPortRoles{{}, {"pads"}});
  dispatch(note_on_in("pads", 0, 60, 100));
  EXPECT_EQ(take_midi(), (std::vector<Entry>{thru(0x95, 60, 100, "port-b")}));
  dispatch(ec::SetMidiPortRoles{{"pads"}, {}});
  dispatch(note_on_in("pads", 0, 60, 100));
  EXPECT_TRUE(take_midi().empty());
}

TEST_F(MidiInputDispatch, AutoInputLetsOnlyTheSelectedTrackListen) {
  load();
  play_recording();
  // Auto input with no selected track leaves every track deaf even while recording: no thru, no
  // recorded note and no dirty snapshot.
  dispatch(ec::SetAutoInput{std::nullopt, true});
  dispatch(note_on_in("kbd", 0, 60, 100));
  dispatch(note_off_in("kbd", 0, 60));
  EXPECT_TRUE(take_midi().empty());
  EXPECT_TRUE(payloads_of<backend_event::RecordingNote>(take_events()).empty());
  EXPECT_FALSE(snapshot_dirty);

  // Selecting "cc" lets only it listen, though "m" also names "kbd".
  dispatch(ec::SetAutoInput{std::string("cc"), true});
  dispatch(note_on_in("kbd", 0, 60, 100));
  EXPECT_EQ(take_midi(), (std::vector<Entry>{thru(0x93, 60, 100, "port-c")}));
}

TEST_F(MidiInputDispatch, AMappedControllerStopsUnlessItIsSustainOrAllOff) {
  load();
  play_recording();
  // "kbd" becomes a control port, but "m" and "cc" name it directly and keep hearing it.
  dispatch(ec::SetMidiPortRoles{{"kbd"}, {}});
  dispatch(ec::SetMidiMappings{{
      project_entry(
          cc_mapping("vol", std::nullopt, MidiChannelSelector::all(), 7, gain_target("m"))),
      project_entry(
          cc_mapping("sus", std::nullopt, MidiChannelSelector::all(), 64, command_target("x"))),
      project_entry(
          cc_mapping("off", std::nullopt, MidiChannelSelector::all(), 123, command_target("y"))),
  }});
  // A mapped controller is consumed: no thru, no recording, snapshot untouched.
  dispatch(cc_in("kbd", 0, 7, 100));
  EXPECT_TRUE(take_midi().empty());
  EXPECT_TRUE(payloads_of<backend_event::RecordingCc>(take_events()).empty());
  EXPECT_FALSE(snapshot_dirty);

  // Controllers 64 and 123 are mapped too, yet still go thru and get recorded.
  dispatch(cc_in("kbd", 0, 64, 127));
  dispatch(cc_in("kbd", 0, 123, 0));
  EXPECT_EQ(take_midi(),
            (std::vector<Entry>{thru(0xB2, 64, 127, "port-a"), thru(0xB3, 64, 127, "port-c"),
                                thru(0xB2, 123, 0, "port-a"), thru(0xB3, 123, 0, "port-c")}));
  const auto recorded = payloads_of<backend_event::RecordingCc>(take_events());
  ASSERT_EQ(recorded.size(), 2u);
  // Only the armed tracks that take "kbd"; "all" is not armed and the instrument takes "keys".
  EXPECT_EQ(recorded[0].track_ids, (std::vector<std::string>{"m", "cc"}));
  EXPECT_EQ(recorded[0].cc_number, 64);
  EXPECT_EQ(recorded[0].value, 127);
  EXPECT_TRUE(snapshot_dirty);

  // A controller learn takes stops the same way.
  dispatch(ec::SetMidiLearnActive{true});
  // While learn is active, unmapped controller 20 is consumed like a mapped one.
  dispatch(cc_in("kbd", 0, 20, 1));
  EXPECT_TRUE(take_midi().empty());
}

TEST_F(MidiInputDispatch, RecordingTurnsNotesIntoRecordedNotes) {
  load();
  play_recording();
  pass(0.5);  // 120 bpm: beat 1
  // The note-on marks the snapshot dirty but raises nothing yet; the note is reported once it
  // ends.
  dispatch(note_on_in("kbd", 0, 60, 90));
  EXPECT_TRUE(snapshot_dirty);
  EXPECT_TRUE(payloads_of<backend_event::RecordingNote>(take_events()).empty());
  // 0.25 s at 120 bpm is half a beat, the note's length.
  pass(0.25);
  dispatch(note_on_in("kbd", 0, 60, 0));  // velocity 0: the note's end
  dispatch(note_off_in("kbd", 0, 61));    // never held: nothing
  const auto taken = payloads_of<backend_event::RecordingNote>(take_events());
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].track_ids, (std::vector<std::string>{"m", "cc"}));
  EXPECT_EQ(taken[0].pitch, 60);
  EXPECT_EQ(taken[0].velocity, 90);
  EXPECT_DOUBLE_EQ(taken[0].start_beat, 1.0);
  EXPECT_DOUBLE_EQ(taken[0].length_beats, 0.5);

  // Pitch bend and channel pressure are recorded; poly pressure and program changes are not.
  dispatch(midi_in("kbd", MidiShortMessageKind::PitchBend, 0, 0, 9000));
  dispatch(midi_in("kbd", MidiShortMessageKind::ChannelPressure, 0, 40, 0));
  dispatch(midi_in("kbd", MidiShortMessageKind::PolyPressure, 0, 60, 40));
  dispatch(midi_in("kbd", MidiShortMessageKind::ProgramChange, 0, 3, 0));
  const auto controllers = payloads_of<backend_event::RecordingCc>(take_events());
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_EQ(controllers[0].message_type, daw::midi::CcMessageType::PitchBend);
  EXPECT_EQ(controllers[0].value, 9000);
  EXPECT_DOUBLE_EQ(controllers[0].beat, 1.5);
  EXPECT_EQ(controllers[1].message_type, daw::midi::CcMessageType::ChannelAftertouch);
}

TEST_F(MidiInputDispatch, WithoutRecordModeOnlyAutomatedControllersAreRecorded) {
  load();
  play_recording(false);
  // Record mode is off: the note and controller 2 record nothing.
  dispatch(note_on_in("kbd", 0, 60, 90));
  dispatch(note_off_in("kbd", 0, 60));
  dispatch(cc_in("kbd", 0, 2, 10));
  const std::vector<BackendEvent> unrecorded = take_events();
  EXPECT_TRUE(payloads_of<backend_event::RecordingNote>(unrecorded).empty());
  EXPECT_TRUE(payloads_of<backend_event::RecordingCc>(unrecorded).empty());
  EXPECT_FALSE(snapshot_dirty);

  // Controller 1 is written to the lane of "cc" alone, and that marks the snapshot dirty.
  dispatch(cc_in("kbd", 0, 1, 10));
  const auto recorded = payloads_of<backend_event::RecordingCc>(take_events());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].track_ids, std::vector<std::string>{"cc"});
  EXPECT_TRUE(snapshot_dirty);
}

TEST_F(MidiInputDispatch, RecordedNotesAreQuantizedWithAHumanizeKeyOfTheirOwn) {
  load();
  daw::midi::RecordingQuantizeSettings settings;
  // A fraction of 1.0 snaps to whole beats: 0.6 s is beat 1.2, recorded at 1.0, and 0.5 s held is
  // one beat, length 1.0.
  settings.fraction_of_beat = 1.0;
  dispatch(ec::SetGroove{settings});
  play_recording();
  pass(0.6);  // beat 1.2
  dispatch(note_on_in("kbd", 0, 60, 90));
  pass(0.5);
  dispatch(note_off_in("kbd", 0, 60));
  auto taken = payloads_of<backend_event::RecordingNote>(take_events());
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_DOUBLE_EQ(taken[0].start_beat, 1.0);
  EXPECT_DOUBLE_EQ(taken[0].length_beats, 1.0);

  // The humanize key is the first track, the note and the unquantized start beat.
  settings.fraction_of_beat = 0.0;
  settings.humanize_beats = 0.1;
  dispatch(ec::SetGroove{settings});
  dispatch(note_on_in("kbd", 0, 62, 90));
  // The unquantized start, read from the transport right after the note-on.
  const double start = engine.session.transport().position;
  pass(0.5);
  dispatch(note_off_in("kbd", 0, 62));
  taken = payloads_of<backend_event::RecordingNote>(take_events());
  ASSERT_EQ(taken.size(), 1u);
  // The first track "m", pitch 62 and that start as number_text writes it.
  const std::string key = "m:62:" + daw::number_text(start);
  EXPECT_DOUBLE_EQ(
      taken[0].start_beat,
      start + daw::midi::humanize_offset(key, engine.session.recording_quantize.humanize_beats));
}

TEST_F(MidiInputDispatch, ANoteFromATrackPortReachesTheInstrumentAsOneEventBlock) {
  // The audio engine must run for the inserted instrument to render and log what it receives.
  ASSERT_TRUE(audio.start());
  const auto log = insert_recording_instrument("i");
  load();
  // Notes on "keys" reach only the instrument track, so no MIDI goes out.
  dispatch(note_on_in("keys", 4, 64, 90));
  dispatch(note_off_in("keys", 4, 64));
  EXPECT_TRUE(take_midi().empty());

  // Channel 0: the instrument hears the note, not the port's channel.
  EXPECT_EQ(stop_and_take_delivered(*log),
            (std::vector<daw::midi::MidiMessage>{daw::midi::MidiMessage::note_on(0, 64, 90),
                                                 daw::midi::MidiMessage::note_off(0, 64, 0)}));
}

}  // namespace
}  // namespace korvanel::runtime

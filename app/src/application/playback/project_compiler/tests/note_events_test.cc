/*
 * Tests the compiler that turns a project's active arrangement into a time-ordered list of
 * playback events: note-on/note-off pairs, controller lane values and MIDI CC automation, each
 * tagged with a target, a channel and, where there is one, its source clip. Each test builds a
 * small project with ProjectBuilder, compiles it through the local compile helper or by calling
 * compile_project_playback directly, and compares the result, often reduced to Brief records. The
 * cases cover which tracks sound, how notes are windowed to their clip, which note lists and lanes
 * are chosen, chord-follow pitch remapping, ordering at equal times, and value rounding and
 * clamping. select_clip_notes, mark_lowest_note_per_onset and pending_index are also tested
 * directly.
 */
#include "korvanel/playback/note_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pending_events.h"
#include "project_builders.h"

namespace korvanel::playback {
namespace {

using project::CcCurve;
using project::CcMessageType;
using project::MidiNote;
using testing::make_audio_track;
using testing::make_automation_point;
using testing::make_cc_lane;
using testing::make_cc_point;
using testing::make_instrument_track;
using testing::make_midi_cc_automation;
using testing::make_midi_clip;
using testing::make_midi_track;
using testing::make_note;
using testing::ProjectBuilder;

// Used as the direction for std::nextafter and as an infinite note length; kNaN stands in for NaN
// note starts, note lengths and automation values.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parts of an event most tests look at.
struct Brief {
  // Event time in beats, compared exactly by the defaulted equality, so expected times must be
  // exact doubles.
  double time = 0.0;
  EventKind kind = EventKind::NoteOn;
  // Meaning depends on kind, as the cases show: pitch for notes, controller number for CC, the low
  // byte for pitch bend, and the value for aftertouch.
  int data1 = 0;
  // Velocity for note-on (0 for note-off), the value for CC, the high bits for pitch bend, and 0
  // for aftertouch.
  int data2 = 0;
  // Lets EXPECT_EQ compare whole vectors of Brief; clip id, target and channel are left out on
  // purpose, so tests that care check them on the CompiledEvent.
  bool operator==(const Brief&) const = default;
};

// Found by gtest through argument-dependent lookup, so failing comparisons print readable records;
// kind is printed as its integer value.
void PrintTo(const Brief& brief, std::ostream* os) {
  *os << "{" << brief.time << ", kind " << static_cast<int>(brief.kind) << ", " << brief.data1
      << ", " << brief.data2 << "}";
}

// Keeps the order and count of the events, so ordering tests can compare these reduced records.
std::vector<Brief> briefs(const std::vector<CompiledEvent>& events) {
  std::vector<Brief> out;
  for (const CompiledEvent& event : events) {
    out.push_back(Brief{event.time, event.kind, event.data1, event.data2});
  }
  return out;
}

// The default velocity of 100 matches what notes from make_note carry in these tests; the note-off
// always has velocity 0 and repeats the note-on pitch.
std::vector<Brief> note_pair(double on, double off, int pitch, int velocity = 100) {
  return {{on, EventKind::NoteOn, pitch, velocity}, {off, EventKind::NoteOff, pitch, 0}};
}

// Uses the builder's own instrument table and the standard note source; tests that need another
// table or source call compile_project_playback themselves.
std::vector<CompiledEvent> compile(const ProjectBuilder& project) {
  return compile_project_playback(project.view(), project.instruments(), standard_note_source());
}

// A MIDI track "m" (channel 2, port "port-a") with one clip at beat 4, 8 beats long.
ProjectBuilder one_midi_clip(std::vector<MidiNote> notes) {
  // Because the clip starts at beat 4, every event time is the note's in-clip beat plus 4, e.g. a
  // note at 1.0 sounds at 5.0.
  ProjectBuilder project;
  project.add_track(make_midi_track("m", 2));
  project.add_midi_clip("m", make_midi_clip("c", 4.0, 8.0, std::move(notes)));
  return project;
}

// An instrument track "i" with one clip at beat 0, 8 beats long, holding the lanes.
ProjectBuilder instrument_with_lanes(std::vector<project::ClipCcLane> lanes) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  project::MidiClip clip = make_midi_clip("c", 0.0, 8.0);
  // Lanes are attached before the clip is added, so the builder stores the clip with them.
  clip.cc_lanes = std::move(lanes);
  project.add_midi_clip("i", std::move(clip));
  return project;
}

TEST(NoteEventsTest, MidiTrackNotesCarryPortTargetChannelAndClip) {
  ProjectBuilder project = one_midi_clip({make_note(60, 1.0, 2.0, 90)});
  // Sets channel 0x13 (19) after the builder made the track; the expected channel 3 below equals
  // 19 modulo 16.
  std::get<project::MidiTrack>(project.model().tracks[0]).midi_channel = 0x13;
  // The port target holds the track id, the port name and the channel; the note at in-clip beat 1
  // with length 2 gives on at 5.0 and off at 7.0.
  const EventTarget target(EventTarget::Port{"m", std::string("port-a"), 3});
  EXPECT_EQ(compile(project),
            (std::vector<CompiledEvent>{{"c", target, 5.0, EventKind::NoteOn, 3, 60, 90},
                                        {"c", target, 7.0, EventKind::NoteOff, 3, 60, 0}}));
}

TEST(NoteEventsTest, InstrumentTrackNotesGoToItsInstrumentOnChannelZero) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i", "synth-1"));
  project.add_midi_clip("i", make_midi_clip("c", 0.0, 4.0, {make_note(64, 0.0, 1.0, 80)}));
  // The builder's table maps the track id to an instrument id; at() throws if the builder did not
  // register "i".
  const std::uint64_t instrument_id = project.instruments().at("i");
  const EventTarget target(EventTarget::Instrument{"i", instrument_id});
  EXPECT_EQ(compile(project),
            (std::vector<CompiledEvent>{{"c", target, 0.0, EventKind::NoteOn, 0, 64, 80},
                                        {"c", target, 1.0, EventKind::NoteOff, 0, 64, 0}}));
}

// Which tracks sound, by track flags, solo and routing. Each case builds a project of tracks
// that all hold one note and lists the track ids whose events come out, in order.
TEST(NoteEventsTest, MuteSoloRoutingAndInstrumentTableDecideWhichTracksPlay) {
  // name labels the failure through SCOPED_TRACE, build adds the tracks, instruments is the table
  // handed to the compiler, and playing lists the expected track ids in event order.
  struct Case {
    const char* name;
    std::function<void(ProjectBuilder&)> build;
    InstrumentTable instruments;
    std::vector<std::string> playing;
  };
  // Makes a MIDI track and applies the optional edit; an empty std::function is skipped, so plain
  // tracks need no lambda.
  const auto midi = [](std::string id, std::function<void(project::MidiTrack&)> edit = {}) {
    project::MidiTrack track = make_midi_track(std::move(id));
    if (edit) edit(track);
    return track;
  };
  // Maps track "i" to instrument 7; only its presence matters here, not the number.
  const InstrumentTable with_synth{{"i", 7}};
  // Every track gets a note at beat 0 in the loop below, so all note-ons share one time and the
  // expected lists follow document order.
  const std::vector<Case> cases = {
      {"plain tracks play",
       [&](ProjectBuilder& p) { p.add_track(midi("a")).add_track(midi("b")); },
       {},
       {"a", "b"}},
      {"a muted track is silent",
       [&](ProjectBuilder& p) {
         p.add_track(midi("a", [](auto& t) { t.mute = true; })).add_track(midi("b"));
       },
       {},
       {"b"}},
      {"solo silences the others",
       [&](ProjectBuilder& p) {
         p.add_track(midi("a")).add_track(midi("b", [](auto& t) { t.solo = true; }));
       },
       {},
       {"b"}},
      {"soloed and muted stays silent",
       [&](ProjectBuilder& p) {
         // With solo set anywhere, b is silenced too, and mute wins over solo on a, so nothing
         // plays.
         p.add_track(midi("a", [](auto& t) { t.solo = t.mute = true; })).add_track(midi("b"));
       },
       {},
       {}},
      {"solo-safe does not escape solo",
       [&](ProjectBuilder& p) {
         // solo_safe on a non-soloed track still leaves it silent while b is soloed.
         p.add_track(midi("a", [](auto& t) {
            t.solo_safe = true;
          })).add_track(midi("b", [](auto& t) { t.solo = true; }));
       },
       {},
       {"b"}},
      {"a soloed audio track silences every MIDI track",
       [&](ProjectBuilder& p) {
         // Solo counts across track kinds: the soloed audio track makes a silent, and the audio
         // track produces no notes of its own.
         project::AudioTrack audio = make_audio_track("x");
         audio.solo = true;
         p.add_track(midi("a")).add_track(audio);
       },
       {},
       {}},
      {"output __off__ silences the track",
       [&](ProjectBuilder& p) {
         // The output name "__off__" silences the track, while an empty or missing output still
         // plays, as the next test shows.
         p.add_track(midi("a", [](auto& t) { t.midi_output = "__off__"; })).add_track(midi("b"));
       },
       {},
       {"b"}},
      {"instrument track with a table entry plays",
       [&](ProjectBuilder& p) { p.add_track(make_instrument_track("i")).add_track(midi("a")); },
       with_synth,
       {"i", "a"}},
      {"instrument track without an entry is silent",
       [&](ProjectBuilder& p) { p.add_track(make_instrument_track("i")).add_track(midi("a")); },
       InstrumentTable{{"other", 1}},
       {"a"}},
      {"an empty table silences instrument tracks",
       [&](ProjectBuilder& p) { p.add_track(make_instrument_track("i")); },
       {},
       {}},
      {"a muted instrument track is silent",
       [&](ProjectBuilder& p) {
         project::InstrumentTrack track = make_instrument_track("i");
         track.mute = true;
         p.add_track(track);
       },
       with_synth,
       {}},
      {"a soloed instrument track silences MIDI tracks",
       [&](ProjectBuilder& p) {
         project::InstrumentTrack track = make_instrument_track("i");
         track.solo = true;
         p.add_track(midi("a")).add_track(track);
       },
       with_synth,
       {"i"}},
  };
  // For each case: build the tracks, give each one clip with one note at beat 0, compile with the
  // case's table, and collect the track of every note-on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectBuilder project;
    c.build(project);
    // Clips are added after build so the cases only need to set track flags; the audio track in
    // one case gets a MIDI clip too and still yields nothing.
    for (const project::Track& track : project.model().tracks) {
      const std::string id = project::track_id(track);
      project.add_midi_clip(id, make_midi_clip(id + "-clip", 0.0, 4.0, {make_note(60, 0.0, 1.0)}));
    }
    const std::vector<CompiledEvent> events =
        compile_project_playback(project.view(), c.instruments, standard_note_source());
    std::vector<std::string> playing;
    for (const CompiledEvent& event : events) {
      // Only note-ons are counted, so each playing track appears once rather than twice.
      if (event.kind == EventKind::NoteOn) playing.push_back(event.target.track_id());
    }
    EXPECT_EQ(playing, c.playing);
  }
}

TEST(NoteEventsTest, PortIsAbsentForAnEmptyOrMissingOutput) {
  // Both an empty string and a missing output must yield a port target whose port name is nullopt.
  for (const std::optional<std::string>& output :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ProjectBuilder project;
    project.add_track(make_midi_track("m", 0, output));
    project.add_midi_clip("m", make_midi_clip("c", 0.0, 4.0, {make_note(60, 0.0, 1.0)}));
    const std::vector<CompiledEvent> events = compile(project);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, EventTarget(EventTarget::Port{"m", std::nullopt, 0}));
  }
}

TEST(NoteEventsTest, NoActiveArrangementPlaysNothing) {
  ProjectBuilder project = one_midi_clip({make_note(60, 0.0, 1.0)});
  // Pointing the active arrangement id at one the builder did not create leaves nothing to play.
  project.model().active_arrangement_id = "arr-other";
  EXPECT_TRUE(compile(project).empty());
}

// Where a note starts and how long it is decides whether it plays and when it stops. The clip
// lies at beat 4 and is 8 beats long.
TEST(NoteEventsTest, NoteWindowAndLength) {
  // The smallest double above 6.0; a zero-length note at in-clip beat 2 starts at 6.0 and its
  // note-off lands one step later, so the off still comes after the on.
  const double zero_off = std::nextafter(6.0, kInf);
  struct Case {
    const char* name;
    MidiNote note;
    std::vector<Brief> expected;
  };
  // Starts must lie in [0, clip length): 8.0 and -0.5 are dropped, -0.0 plays at 4.0. Lengths must
  // be finite and not negative. Ends are cut at the clip's end, e.g. 6 + 10 = 16 becomes 8, giving
  // the off at 4 + 8 = 12.
  const std::vector<Case> cases = {
      {"a note at 0 plays", make_note(60, 0.0, 1.0), note_pair(4.0, 5.0, 60)},
      {"a note at -0.0 plays", make_note(60, -0.0, 1.0), note_pair(4.0, 5.0, 60)},
      {"a note just inside the clip plays", make_note(60, 7.5, 0.25), note_pair(11.5, 11.75, 60)},
      {"a note at the clip's length is dropped", make_note(60, 8.0, 1.0), {}},
      {"a note before the clip is dropped", make_note(60, -0.5, 1.0), {}},
      {"a NaN start is dropped", make_note(60, kNaN, 1.0), {}},
      {"a note past the clip's end stops there", make_note(60, 6.0, 10.0),
       note_pair(10.0, 12.0, 60)},
      {"an infinitely long note is dropped", make_note(60, 2.0, kInf), {}},
      {"a NaN length is dropped", make_note(60, 2.0, kNaN), {}},
      {"a negative length is dropped", make_note(60, 2.0, -1.0), {}},
      {"a zero length stops just after it starts", make_note(60, 2.0, 0.0),
       note_pair(6.0, zero_off, 60)},
      {"a -0.0 length is a zero length", make_note(60, 2.0, -0.0), note_pair(6.0, zero_off, 60)},
  };
  // Each case compiles a fresh one-clip project holding only its note.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(briefs(compile(one_midi_clip({c.note}))), c.expected);
  }
}

// Clips with a take lane id are left out; only "main" at beat 4 plays, so the two events are its
// pitch 64 on and off.
TEST(NoteEventsTest, TakeLaneClipsAreSkipped) {
  ProjectBuilder project;
  project.add_track(make_midi_track("m"));
  project::MidiClip take_a = make_midi_clip("take-a", 0.0, 4.0, {make_note(60, 0.0, 1.0)});
  take_a.take_lane_id = "lane-1";
  project::MidiClip take_b = make_midi_clip("take-b", 0.0, 4.0, {make_note(62, 0.0, 1.0)});
  take_b.take_lane_id = "lane-2";
  project.add_midi_clip("m", take_a);
  project.add_midi_clip("m", make_midi_clip("main", 4.0, 4.0, {make_note(64, 0.0, 1.0)}));
  project.add_midi_clip("m", take_b);
  const std::vector<CompiledEvent> events = compile(project);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].clip_id, "main");
  EXPECT_EQ(events[0].data1, 64);
}

// Rendered notes win when present and not empty, on both track kinds.
TEST(NoteEventsTest, RenderedNotesPlayWhenPresentAndNotEmpty) {
  struct Case {
    const char* name;
    // nullopt and an empty list both fall back to the clip's own notes; only a non-empty list
    // replaces them.
    std::optional<std::vector<MidiNote>> rendered;
    int expected_pitch;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, 60},
      {"empty", std::vector<MidiNote>{}, 60},
      {"present", std::vector<MidiNote>{make_note(72, 0.0, 1.0)}, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs every case on a MIDI track and an instrument track, since both use the same choice
    // under the standard note source.
    for (const bool instrument : {false, true}) {
      ProjectBuilder project;
      // Both branches are wrapped in project::Track so the conditional has one type.
      project.add_track(instrument ? project::Track(make_instrument_track("t"))
                                   : project::Track(make_midi_track("t")));
      project::MidiClip clip = make_midi_clip("c", 0.0, 4.0, {make_note(60, 0.0, 1.0)});
      clip.rendered_notes = c.rendered;
      project.add_midi_clip("t", clip);
      const std::vector<CompiledEvent> events = compile(project);
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].data1, c.expected_pitch);
    }
  }
}

// select_clip_notes hands back a view into one of its arguments; comparing data() pointers checks
// that no copy was made and which list was chosen.
TEST(NoteEventsTest, SelectClipNotesBorrowsTheChosenList) {
  const std::vector<MidiNote> notes{make_note(60, 0.0, 1.0)};
  const std::optional<std::vector<MidiNote>> rendered = std::vector<MidiNote>{make_note(72, 0, 1)};
  EXPECT_EQ(select_clip_notes(notes, rendered).data(), rendered->data());
  // The empty rendered list is a temporary, but the returned view points into notes, which
  // outlives the call.
  EXPECT_EQ(select_clip_notes(notes, std::vector<MidiNote>{}).data(), notes.data());
  EXPECT_EQ(select_clip_notes(notes, std::nullopt).data(), notes.data());
}

// A caller's note source chooses the notes of MIDI tracks (with its own context handed back);
// instrument tracks always take the standard choice.
TEST(NoteEventsTest, NoteSourceChoosesMidiTrackNotesOnly) {
  // State for the custom note source: it counts calls and holds the pitch every selected note is
  // given.
  struct Context {
    int calls = 0;
    std::uint8_t pitch = 0;
  };
  Context context{0, 50};
  // The lambda captures nothing; its state reaches it only through the context pointer stored
  // alongside it in the NoteSource.
  const NoteSource source{[](const void* raw, std::span<const MidiNote> notes,
                             const std::optional<std::vector<MidiNote>>&) -> NoteSelection {
                            // Casting away const is valid here because context itself is a
                            // non-const local.
                            auto* own = static_cast<Context*>(const_cast<void*>(raw));
                            ++own->calls;
                            std::vector<MidiNote> built(notes.begin(), notes.end());
                            for (MidiNote& note : built)
                              note.pitch = own->pitch;
                            // Returns an owning selection, because the rewritten notes exist only
                            // in this local vector.
                            return NoteSelection(std::move(built));
                          },
                          &context};
  ProjectBuilder project;
  project.add_track(make_midi_track("m")).add_track(make_instrument_track("i"));
  project.add_midi_clip("m", make_midi_clip("mc", 0.0, 4.0, {make_note(60, 0.0, 1.0)}));
  project.add_midi_clip("m", make_midi_clip("mc2", 4.0, 4.0, {make_note(61, 0.0, 1.0)}));
  project.add_midi_clip("i", make_midi_clip("ic", 0.0, 4.0, {make_note(62, 0.0, 1.0)}));
  const std::vector<CompiledEvent> events =
      compile_project_playback(project.view(), project.instruments(), source);
  // Two calls, one for each MIDI clip (mc and mc2); the instrument clip ic never reaches the
  // custom source.
  EXPECT_EQ(context.calls, 2);
  std::vector<int> pitches;
  for (const CompiledEvent& event : events) {
    if (event.kind == EventKind::NoteOn) pitches.push_back(event.data1);
  }
  // Note-ons in time order: mc at 0 rewritten to 50, ic at 0 keeping 62 (the later track), then
  // mc2 at 4 rewritten to 50.
  EXPECT_EQ(pitches, (std::vector<int>{50, 62, 50}));
}

// One flag per note, true only for the lowest pitch among notes sharing a start beat; ties go to
// the first in list order, and notes outside [0, clip length) are false and do not compete.
TEST(NoteEventsTest, MarkLowestNotePerOnset) {
  struct Case {
    const char* name;
    std::vector<MidiNote> notes;
    double clip_length;
    std::vector<bool> expected;
  };
  // In "each onset has its own lowest", onset 0 holds 60 and 55 so index 2 wins, and onset 1 holds
  // only 50. Onsets compare exactly, so -0.0 and +0.0 group together while the next double after
  // 1.0 does not.
  const std::vector<Case> cases = {
      {"empty", {}, 4.0, {}},
      {"lowest of a chord",
       {make_note(64, 0.0, 1), make_note(60, 0.0, 1), make_note(67, 0.0, 1)},
       4.0,
       {false, true, false}},
      {"equal lowest pitches keep the first",
       {make_note(60, 1.0, 1), make_note(60, 1.0, 1), make_note(64, 1.0, 1)},
       4.0,
       {true, false, false}},
      {"each onset has its own lowest",
       {make_note(60, 0.0, 1), make_note(50, 1.0, 1), make_note(55, 0.0, 1)},
       4.0,
       {false, true, true}},
      {"-0.0 and +0.0 are one onset",
       {make_note(60, -0.0, 1), make_note(55, 0.0, 1)},
       4.0,
       {false, true}},
      {"notes outside the clip take no part",
       {make_note(40, 4.0, 1), make_note(41, -1.0, 1), make_note(42, kNaN, 1),
        make_note(60, 3.0, 1)},
       4.0,
       {false, false, false, true}},
      {"nearby beats are different onsets",
       {make_note(60, 1.0, 1), make_note(50, std::nextafter(1.0, 2.0), 1)},
       4.0,
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark_lowest_note_per_onset(c.notes, c.clip_length), c.expected);
  }
}

// 1000 onsets a quarter beat apart, each a 70 followed by a lower pitch from 40 to 59; every odd
// index must be flagged, checking that onsets never mix at this size.
TEST(NoteEventsTest, MarkLowestNotePerOnsetHandlesManyOnsets) {
  std::vector<MidiNote> notes;
  for (int i = 0; i < 1000; ++i) {
    notes.push_back(make_note(70, i * 0.25, 1));
    notes.push_back(make_note(static_cast<std::uint8_t>(40 + i % 20), i * 0.25, 1));
  }
  // A clip length of 1000 covers the last onset at 249.75, so every note takes part.
  const std::vector<bool> flags = mark_lowest_note_per_onset(notes, 1000.0);
  for (std::size_t i = 0; i < notes.size(); ++i)
    EXPECT_EQ(flags[i], i % 2 == 1) << i;
}

TEST(NoteEventsTest, ChordFollowRemapsPitchesFromTheChordAtTheOnset) {
  // D major, root pitch class 2, with no bass note given.
  const daw::Chord d_major{2, daw::ChordQuality::maj, std::nullopt};
  struct Case {
    const char* name;
    daw::ChordFollow mode;
    // The chord sits at beat 1, so only the chord notes at beat 2 are remapped; the 60 at beat 0
    // comes first in time and is never changed.
    std::vector<int> expected;  // note-on pitches in time order
  };
  // A C major chord (64, 60, 67) at beat 2, after the chord event at 1, and one note at beat 0,
  // before it.
  const std::vector<MidiNote> notes{make_note(64, 2.0, 1.0), make_note(60, 2.0, 1.0),
                                    make_note(67, 2.0, 1.0), make_note(60, 0.0, 1.0)};
  // Expected narrow pitches come from daw::map_pitch_to_chord itself with scale root 0, so the
  // test checks that compiling applies it rather than fixing its results.
  const auto mapped = [&](int pitch, daw::ChordFollow mode) {
    return static_cast<int>(
        daw::map_pitch_to_chord(static_cast<std::uint8_t>(pitch), 0, d_major, mode));
  };
  // Off keeps list order 64, 60, 67 after the early 60. Parallel adds 2 (C to D) to each later
  // note. Bass remaps only the lowest, 60, to 62.
  const std::vector<Case> cases = {
      {"off", daw::ChordFollow::off, {60, 64, 60, 67}},
      {"parallel moves every note up a tone", daw::ChordFollow::parallel, {60, 66, 62, 69}},
      {"narrow",
       daw::ChordFollow::narrow,
       {60, mapped(64, daw::ChordFollow::narrow), mapped(60, daw::ChordFollow::narrow),
        mapped(67, daw::ChordFollow::narrow)}},
      {"bass remaps only the lowest", daw::ChordFollow::bass, {60, 64, 62, 67}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectBuilder project;
    project::MidiTrack track = make_midi_track("m");
    track.chord_follow = c.mode;
    // The chord event is placed at beat 1 on the project's chord list, between the early note and
    // the chord notes.
    project.add_track(track).add_chord(1.0, d_major);
    project.add_midi_clip("m", make_midi_clip("c", 0.0, 4.0, notes));
    std::vector<int> pitches;
    for (const CompiledEvent& event : compile(project)) {
      if (event.kind == EventKind::NoteOn) pitches.push_back(event.data1);
    }
    EXPECT_EQ(pitches, c.expected);
  }
}

TEST(NoteEventsTest, ChordFollowTransposesFromTheScaleRootAndKeepsNoteOffPitch) {
  ProjectBuilder project;
  project::InstrumentTrack track = make_instrument_track("i");
  track.chord_follow = daw::ChordFollow::parallel;
  // Scale root 2 (D) and an F minor chord (root 5): parallel shifts by 5 - 2 = 3, so 62 becomes
  // 65, and the note-off carries 65 as well.
  project.add_track(track).set_scale_root(2).add_chord(0.0, {5, daw::ChordQuality::min, {}});
  project.add_midi_clip("i", make_midi_clip("c", 0.0, 4.0, {make_note(62, 0.0, 1.0)}));
  // D to F: up three semitones.
  EXPECT_EQ(briefs(compile(project)), note_pair(0.0, 1.0, 65));
}

// Only the first of two equal lowest notes is remapped, matching mark_lowest_note_per_onset's tie
// rule; each note-off keeps its own note-on pitch.
TEST(NoteEventsTest, BassModeRemapsOnlyTheFirstOfEqualLowestNotes) {
  ProjectBuilder project;
  project::MidiTrack track = make_midi_track("m");
  track.chord_follow = daw::ChordFollow::bass;
  project.add_track(track).add_chord(0.0, {2, daw::ChordQuality::maj, {}});
  project.add_midi_clip(
      "m", make_midi_clip("c", 0.0, 4.0, {make_note(60, 0.0, 1.0), make_note(60, 0.0, 1.0)}));
  std::vector<int> pitches;
  for (const CompiledEvent& event : compile(project))
    pitches.push_back(event.data1);
  // The note-ons at 0, then their note-offs at 1.
  EXPECT_EQ(pitches, (std::vector<int>{62, 60, 62, 60}));
}

// At beat 1 the first note's off, the second note's on and the CC point share a time; the expected
// order is off, then on, then controller.
TEST(NoteEventsTest, EqualTimesPutNoteOffsFirstThenNoteOnsThenControllers) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  project::MidiClip clip =
      make_midi_clip("c", 0.0, 4.0, {make_note(60, 0.0, 1.0), make_note(62, 1.0, 1.0)});
  clip.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(1.0, 10)})};
  project.add_midi_clip("i", clip);
  EXPECT_EQ(briefs(compile(project)), (std::vector<Brief>{{0.0, EventKind::NoteOn, 60, 100},
                                                          {1.0, EventKind::NoteOff, 60, 0},
                                                          {1.0, EventKind::NoteOn, 62, 100},
                                                          {1.0, EventKind::ControlChange, 1, 10},
                                                          {2.0, EventKind::NoteOff, 62, 0}}));
}

// Equal events keep their order of creation: tracks in document order, notes in list order.
TEST(NoteEventsTest, EqualEventsKeepTrackAndNoteOrder) {
  // Tracks are added b before a, so the order is document order, not id order; within clip cb, 70
  // stays before 50 at both the ons and the offs.
  ProjectBuilder project;
  project.add_track(make_midi_track("b")).add_track(make_midi_track("a"));
  project.add_midi_clip(
      "b", make_midi_clip("cb", 0.0, 4.0, {make_note(70, 0.0, 1.0), make_note(50, 0.0, 1.0)}));
  project.add_midi_clip("a", make_midi_clip("ca", 0.0, 4.0, {make_note(60, 0.0, 1.0)}));
  std::vector<std::pair<std::string, int>> order;
  for (const CompiledEvent& event : compile(project)) {
    order.emplace_back(event.target.track_id(), event.data1);
  }
  EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{
                       {"b", 70}, {"b", 50}, {"a", 60}, {"b", 70}, {"b", 50}, {"a", 60}}));
}

// CC and aftertouch clamp to 127. Pitch bend clamps to 16383 and splits into low byte and high
// bits: 8192 gives 0 and 32, 0x1234 gives 0x34 and 0x12, 20000 clamps to 0x3FFF, giving 255 and
// 63.
TEST(NoteEventsTest, LaneValuesAreRoundedAndClampedToTheirMessage) {
  struct Case {
    const char* name;
    CcMessageType type;
    std::uint16_t value;
    Brief expected;
  };
  const std::vector<Case> cases = {
      {"cc value", CcMessageType::Cc, 100, {0.0, EventKind::ControlChange, 7, 100}},
      {"cc above 127", CcMessageType::Cc, 200, {0.0, EventKind::ControlChange, 7, 127}},
      {"pitch bend centre", CcMessageType::PitchBend, 8192, {0.0, EventKind::PitchBend, 0, 32}},
      {"pitch bend low byte",
       CcMessageType::PitchBend,
       0x1234,
       {0.0, EventKind::PitchBend, 0x34, 0x12}},
      {"pitch bend above 16383",
       CcMessageType::PitchBend,
       20000,
       {0.0, EventKind::PitchBend, 255, 63}},
      {"aftertouch",
       CcMessageType::ChannelAftertouch,
       90,
       {0.0, EventKind::ChannelAftertouch, 90, 0}},
      {"aftertouch above 127",
       CcMessageType::ChannelAftertouch,
       65535,
       {0.0, EventKind::ChannelAftertouch, 127, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectBuilder project =
        instrument_with_lanes({make_cc_lane(c.type, 7, {make_cc_point(0.0, c.value)})});
    const std::vector<CompiledEvent> events = compile(project);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(briefs(events)[0], c.expected);
    EXPECT_EQ(events[0].clip_id, "c");
    // Lane events on an instrument track use channel 0 and name the clip they came from.
    EXPECT_EQ(events[0].channel, 0);
  }
}

TEST(NoteEventsTest, LanePointsInsideTheClipIncludingItsEnd) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  // The note at in-clip beat 8.0 equals the clip length and is dropped, so only lane events
  // remain.
  project::MidiClip clip = make_midi_clip("c", 4.0, 8.0, {make_note(60, 8.0, 1.0)});
  // Stored out of order; hold curves so that no values come between them.
  clip.cc_lanes = {make_cc_lane(
      CcMessageType::Cc, 1,
      {make_cc_point(8.0, 3, CcCurve::hold), make_cc_point(-1.0, 9), make_cc_point(8.5, 4),
       make_cc_point(0.0, 1, CcCurve::hold), make_cc_point(2.0, 2, CcCurve::hold)})};
  project.add_midi_clip("i", clip);
  // Points in [0, clip length] inclusive are kept and sorted by beat; -1.0 and 8.5 are dropped,
  // and 0, 2 and 8 shift by the clip start 4 to 4, 6 and 12.
  EXPECT_EQ(briefs(compile(project)), (std::vector<Brief>{{4.0, EventKind::ControlChange, 1, 1},
                                                          {6.0, EventKind::ControlChange, 1, 2},
                                                          {12.0, EventKind::ControlChange, 1, 3}}));
}

TEST(NoteEventsTest, RenderedLanesWinWhenPresentAndNotEmpty) {
  ProjectBuilder project =
      instrument_with_lanes({make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(0.0, 5)})});
  // The reference obtained through mutate lets the test edit the stored clip between the two
  // compiles.
  auto& clip = project.arrangement().clips_by_track[0].mutate().midi_clips[0].mutate();
  // An empty rendered lane list falls back to cc_lanes, so the value 5 still comes out.
  clip.rendered_cc_lanes = std::vector<project::ClipCcLane>{};
  EXPECT_EQ(compile(project).at(0).data2, 5);
  // Once the rendered list is non-empty it replaces cc_lanes, and the value becomes 6.
  clip.rendered_cc_lanes->push_back(make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(0.0, 6)}));
  EXPECT_EQ(compile(project).at(0).data2, 6);
}

// A linear ramp is sampled every 1/24 quarter and only value changes are kept; the points
// themselves always come, and segments between equal values add nothing.
TEST(NoteEventsTest, LaneRampsEmitOnlyChangedValues) {
  // Points 0 at 0 and 2 at 2 form a ramp; the segments from 2 to 3 and 3 to 4 (the last one
  // exponential) both hold 2, so they add only their points.
  ProjectBuilder project = instrument_with_lanes(
      {make_cc_lane(CcMessageType::Cc, 1,
                    {make_cc_point(0.0, 0), make_cc_point(2.0, 2), make_cc_point(3.0, 2),
                     make_cc_point(4.0, 2, CcCurve::exp)})});
  const std::vector<CompiledEvent> events = compile(project);
  std::vector<int> values;
  for (const CompiledEvent& event : events)
    values.push_back(event.data2);
  // The 0 at beat 0, the 1 and 2 sampled on the ramp, then the three points at 2, 3 and 4, even
  // though 2 is already current by then.
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 2, 2, 2}));
  ASSERT_EQ(events.size(), 6u);
  // The value is the beat itself: it rounds to 1 from 0.5 and to 2 from 1.5, on the grid.
  constexpr double kStep = 1.0 / 24.0;
  // The first changed sample lies on the 1/24 grid at or after 0.5, within one step; the tolerance
  // below allows for rounding in the grid beat.
  EXPECT_NEAR(events[1].time, 0.5, kStep);
  EXPECT_GE(events[1].time, 0.5 - 1e-9);
  EXPECT_NEAR(events[2].time, 1.5, kStep);
  EXPECT_GE(events[2].time, 1.5 - 1e-9);
  EXPECT_EQ(events[3].time, 2.0);
  EXPECT_EQ(events[5].time, 4.0);
}

// A midiCc automation clip for controller 7 covering beats 4 to 8 replaces the lane's CC 7 points
// in that range, ends included.
TEST(NoteEventsTest, AutomationOverridesLaneControllerInsideItsRange) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  project::MidiClip clip = make_midi_clip("c", 0.0, 10.0);
  const auto held = [](double beat, std::uint16_t value) {
    return make_cc_point(beat, value, CcCurve::hold);
  };
  clip.cc_lanes = {
      make_cc_lane(CcMessageType::Cc, 7,
                   {held(3.5, 1), held(4.0, 2), held(6.0, 3), held(8.0, 4), held(8.5, 5)}),
      make_cc_lane(CcMessageType::Cc, 1, {held(6.0, 6)}),
      make_cc_lane(CcMessageType::PitchBend, 7, {held(6.0, 7)}),
  };
  project.add_midi_clip("i", clip);
  // Automation from beat 4, length 4, held at 1.0 (127); the channel argument 5 does not show up
  // in the events, which use the track's channel 0.
  project.add_automation_clip("i", make_midi_cc_automation("auto", "i", 7, 4.0, 4.0,
                                                           {make_automation_point(0.0, 1.0),
                                                            make_automation_point(4.0, 1.0)},
                                                           /*channel=*/5));
  const std::vector<CompiledEvent> events = compile(project);
  // Lane CC 7 points at 4, 6 and 8 are replaced, with 127 at both ends of the range; 3.5 and 8.5
  // lie outside and pass. CC 1 and the pitch bend lane numbered 7 are untouched.
  EXPECT_EQ(briefs(events), (std::vector<Brief>{{3.5, EventKind::ControlChange, 7, 1},
                                                {4.0, EventKind::ControlChange, 7, 127},
                                                {6.0, EventKind::ControlChange, 1, 6},
                                                {6.0, EventKind::PitchBend, 7, 0},
                                                {8.0, EventKind::ControlChange, 7, 127},
                                                {8.5, EventKind::ControlChange, 7, 5}}));
  // Automation events name no clip.
  EXPECT_EQ(events[1].clip_id, std::nullopt);
  EXPECT_EQ(events[1].channel, 0);
}

// Each event names the clip it came from, across notes and lanes of several clips; automation
// events name none.
TEST(NoteEventsTest, EventsNameTheirOwnClip) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  // Clip t is a take and is skipped; each lane value equals its clip's pitch, so every event shows
  // which clip produced it.
  for (const auto& [id, start, pitch, take] :
       {std::tuple{"a", 0.0, 60, false}, {"t", 0.0, 70, true}, {"b", 4.0, 62, false}}) {
    project::MidiClip clip = make_midi_clip(id, start, 4.0, {make_note(pitch, 0.0, 1.0)});
    clip.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1,
                                  {make_cc_point(0.5, static_cast<std::uint16_t>(pitch))})};
    if (take) clip.take_lane_id = "lane";
    project.add_midi_clip("i", clip);
  }
  // Automation at beat 8, length 1, value 1.0: one CC 7 event of 127 with no clip id.
  project.add_automation_clip(
      "i", make_midi_cc_automation("auto", "i", 7, 8.0, 1.0, {make_automation_point(0, 1.0)}));
  std::vector<std::pair<Brief, std::optional<std::string>>> events;
  for (const CompiledEvent& event : compile(project)) {
    events.emplace_back(briefs({event})[0], event.clip_id);
  }
  using Named = std::pair<Brief, std::optional<std::string>>;
  EXPECT_EQ(events, (std::vector<Named>{{{0.0, EventKind::NoteOn, 60, 100}, "a"},
                                        {{0.5, EventKind::ControlChange, 1, 60}, "a"},
                                        {{1.0, EventKind::NoteOff, 60, 0}, "a"},
                                        {{4.0, EventKind::NoteOn, 62, 100}, "b"},
                                        {{4.5, EventKind::ControlChange, 1, 62}, "b"},
                                        {{5.0, EventKind::NoteOff, 62, 0}, "b"},
                                        {{8.0, EventKind::ControlChange, 7, 127}, std::nullopt}}));
}

// Clips and targets are named by 32-bit indices while compiling; the value that marks "no
// clip" is never handed out, and a table that would outgrow the indices stops the program
// instead of wrapping.
TEST(PendingEventsTest, IndicesStopShortOfTheNoClipMarker) {
  // pending_index narrows a size_t to a 32-bit index; kNoClip - 1 is the largest value it returns.
  EXPECT_EQ(pending_index(0), 0u);
  EXPECT_EQ(pending_index(PendingEvent::kNoClip - 1), PendingEvent::kNoClip - 1);
  // EXPECT_DEATH runs the call in a child process and expects it to end the program with this
  // message, both at the marker itself and far past 32 bits.
  EXPECT_DEATH(pending_index(PendingEvent::kNoClip), "too many table entries");
  EXPECT_DEATH(pending_index(std::size_t{1} << 40), "too many table entries");
}

// "midiCc" automation values: normalized 0..1 to 0..127; an interpolated value already equal
// to its segment's end is left out.
TEST(NoteEventsTest, AutomationValuesAreNormalizedAndSampled) {
  // The automation clip starts at beat 2 with length 4, so a point at beat 1 lands at 3. Values
  // are scaled by 127 and rounded half up: 0.5 gives 63.5, which becomes 64.
  struct Case {
    const char* name;
    std::vector<project::AutomationPoint> points;
    std::optional<std::uint8_t> cc;
    std::vector<Brief> expected;
  };
  // Builds an expected CC record; the controller number defaults to 7, matching most cases.
  const auto cc = [](double time, int value, int number = 7) {
    return Brief{time, EventKind::ControlChange, number, value};
  };
  // Out-of-range points (-1.0, 4.5) are dropped, while the point at the clip's end 4.0 gives 0.1
  // times 127 = 12.7, rounded to 13, at beat 6. "Hold" differs in case from "hold" and is treated
  // as linear, so its midpoint at 2 + 1/24 gives 64.
  const std::vector<Case> cases = {
      {"half rounds up", {make_automation_point(1.0, 0.5)}, 7, {cc(3.0, 64)}},
      {"clamped to 0..1",
       {make_automation_point(0.0, -2.0, "hold"), make_automation_point(1.0, 3.0, "hold")},
       7,
       {cc(2.0, 0), cc(3.0, 127)}},
      {"NaN counts as 0", {make_automation_point(0.0, kNaN)}, 7, {cc(2.0, 0)}},
      {"no controller number is 0",
       {make_automation_point(0.0, 1.0)},
       std::nullopt,
       {cc(2.0, 127, 0)}},
      {"points outside the clip are left out",
       {make_automation_point(-1.0, 0.2), make_automation_point(4.5, 0.3),
        make_automation_point(4.0, 0.1, "hold")},
       7,
       {cc(6.0, 13)}},
      {"a point at the clip's end lands on it",
       {make_automation_point(4.0, 1.0)},
       7,
       {cc(6.0, 127)}},
      {"unknown curve text is linear",
       {make_automation_point(0.0, 0.0), make_automation_point(1.0 / 12.0, 1.0, "Hold")},
       7,
       {cc(2.0, 0), cc(2.0 + 1.0 / 24.0, 64), cc(2.0 + 1.0 / 12.0, 127)}},
      {"hold jumps at the point",
       {make_automation_point(0.0, 0.0), make_automation_point(1.0, 1.0, "hold")},
       7,
       {cc(2.0, 0), cc(3.0, 127)}},
      // Every step from 0.999 to 1.0 rounds to 127, the end value: only the points come.
      {"values equal to the segment's end are left out",
       {make_automation_point(0.0, 0.999), make_automation_point(1.0, 1.0)},
       7,
       {cc(2.0, 127), cc(3.0, 127)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectBuilder project;
    project.add_track(make_instrument_track("i"));
    // Arguments are the clip id, the track, the controller number (nullopt case yields number 0),
    // the start 2.0, the length 4.0 and the points.
    project.add_automation_clip("i", make_midi_cc_automation("a", "i", c.cc, 2.0, 4.0, c.points));
    EXPECT_EQ(briefs(compile(project)), c.expected);
  }
}

// Automation whose target is not a MIDI CC (gain), a midiCc clip without points, and midiCc
// automation on a MIDI track all yield nothing.
TEST(NoteEventsTest, AutomationOnlyFromMidiCcClipsWithPoints) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i")).add_track(make_midi_track("m"));
  project.add_automation_clip(
      "i", testing::make_automation_clip("gain", testing::make_target("i", "gain"), 0.0, 4.0,
                                         {make_automation_point(0.0, 1.0)}));
  project.add_automation_clip("i", make_midi_cc_automation("empty", "i", 7, 0.0, 4.0, {}));
  // MIDI tracks get no controller events here.
  project.add_automation_clip(
      "m", make_midi_cc_automation("m-cc", "m", 7, 0.0, 4.0, {make_automation_point(0, 1)}));
  EXPECT_TRUE(compile(project).empty());
}

// The first clip list of a track gives its notes and lanes; automation comes from all of them.
TEST(NoteEventsTest, RepeatedTrackEntriesGiveAutomationButNotClips) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  project::MidiClip first = make_midi_clip("first", 0.0, 4.0, {make_note(60, 0.0, 1.0)});
  first.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(0.5, 1)})};
  project::MidiClip second = make_midi_clip("second", 0.0, 4.0, {make_note(61, 0.0, 1.0)});
  second.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(0.5, 2)})};
  // The trailing 0 and 1 put the clips in the track's first and second clip-list entries; only the
  // first entry's note 61-free clip and lane play, so note 61 and the CC value 2 never appear.
  project.add_midi_clip("i", first, 0).add_midi_clip("i", second, 1);
  project.add_automation_clip(
      "i", make_midi_cc_automation("a0", "i", 7, 2.0, 1.0, {make_automation_point(0, 0.0)}), 0);
  // Automation from both entries plays: a0 gives CC 7 at 0 at beat 2, a1 gives CC 8 at 127 at beat
  // 3.
  project.add_automation_clip(
      "i", make_midi_cc_automation("a1", "i", 8, 3.0, 1.0, {make_automation_point(0, 1.0)}), 1);
  EXPECT_EQ(briefs(compile(project)),
            (std::vector<Brief>{{0.0, EventKind::NoteOn, 60, 100},
                                {0.5, EventKind::ControlChange, 1, 1},
                                {1.0, EventKind::NoteOff, 60, 0},
                                {2.0, EventKind::ControlChange, 7, 0},
                                {3.0, EventKind::ControlChange, 8, 127}}));
}

}  // namespace
}  // namespace korvanel::playback

/*
 * Tests the two compilers that turn a project into timed events: compile_scheduled_events, which
 * gives sample-timed note and controller events aimed at MIDI ports or instruments, and
 * compile_project_for_runtime with to_runtime_midi_events, which give quarter-timed raw MIDI
 * messages for MIDI track outputs. Each test builds a ProjectBuilder, adds tracks before the clips
 * that name them by track id, compiles, and compares against expected lists. The Message and Timed
 * structs keep only the fields a test cares about, and their PrintTo overloads let gtest print a
 * mismatch readably.
 */
#include "korvanel/playback/midi_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "project_builders.h"

namespace korvanel::playback {
namespace {

using project::CcCurve;
using project::CcMessageType;
using project::MidiNote;
using testing::make_automation_point;
using testing::make_cc_lane;
using testing::make_cc_point;
using testing::make_instrument_track;
using testing::make_midi_cc_automation;
using testing::make_midi_clip;
using testing::make_midi_track;
using testing::make_note;
using testing::ProjectBuilder;

// The largest sample number; a time too far out to count in samples is expected to land here
// rather than wrap.
constexpr std::uint64_t kMaxSample = std::numeric_limits<std::uint64_t>::max();
// Used with std::nextafter to name the smallest double above a time.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The parts of a runtime message most tests look at.
struct Message {
  // In quarters, as the runtime events carry it.
  double time = 0.0;
  int status = 0;
  int data1 = 0;
  int data2 = 0;
  // Three bytes unless set, so most expected lists can leave it out; channel aftertouch cases give
  // 2.
  int length = 3;
  // Defaulted equality compares all five fields, time included, so times must match exactly.
  bool operator==(const Message&) const = default;
};

// gtest finds this through the namespace the type lives in; std::dec restores decimal output after
// the hex status so the later fields print in base ten.
void PrintTo(const Message& m, std::ostream* os) {
  *os << "{" << m.time << ", 0x" << std::hex << m.status << std::dec << ", " << m.data1 << ", "
      << m.data2 << ", len " << m.length << "}";
}

// Ports and clip ids are dropped here; tests that need them read the RuntimeMidiEvent directly.
std::vector<Message> messages(const std::vector<RuntimeMidiEvent>& events) {
  std::vector<Message> out;
  for (const RuntimeMidiEvent& e : events)
    out.push_back({e.time, e.status, e.data1, e.data2, e.length});
  return out;
}

// The parts of a scheduled event most tests look at.
struct Timed {
  // Only sample, kind and first data byte are kept, which is enough to tell notes apart by pitch.
  std::uint64_t sample = 0;
  EventKind kind = EventKind::NoteOn;
  int data1 = 0;
  bool operator==(const Timed&) const = default;
};

void PrintTo(const Timed& t, std::ostream* os) {
  *os << "{" << t.sample << ", kind " << static_cast<int>(t.kind) << ", " << t.data1 << "}";
}

std::vector<Timed> timed(const std::vector<ScheduledEvent>& events) {
  std::vector<Timed> out;
  for (const ScheduledEvent& e : events)
    out.push_back({e.time, e.kind, e.data1});
  return out;
}

// The instruments map from the builder gives each instrument track's runtime id, which the
// compiled instrument targets carry.
std::vector<ScheduledEvent> schedule(const ProjectBuilder& project, std::uint32_t rate = 48000) {
  return compile_scheduled_events(project.view(), project.tempo_map(), rate, project.instruments());
}

// Runtime messages take no sample rate; their times stay in quarters.
std::vector<RuntimeMidiEvent> runtime(const ProjectBuilder& project) {
  return compile_project_for_runtime(project.view(), standard_note_source());
}

// A MIDI track "m" on `channel` with one clip at 0, 8 beats long, holding the lanes.
ProjectBuilder midi_with_lanes(std::vector<project::ClipCcLane> lanes, std::uint8_t channel = 0) {
  // The track's output is left at the builder default, which the tests expect to show as "port-a".
  ProjectBuilder project;
  project.add_track(make_midi_track("m", channel));
  project::MidiClip clip = make_midi_clip("c", 0.0, 8.0);
  clip.cc_lanes = std::move(lanes);
  project.add_midi_clip("m", std::move(clip));
  return project;
}

// A hold point keeps its value until the next point, so no ramp messages come between points.
project::MidiCcEvent held(double beat, std::uint16_t value) {
  return make_cc_point(beat, value, CcCurve::hold);
}

TEST(ScheduledEventsTest, BothTargetKindsAtTheirSamples) {
  ProjectBuilder project;
  project.add_track(make_midi_track("m", 4)).add_track(make_instrument_track("i", "synth-1"));
  project.add_midi_clip("m", make_midi_clip("mc", 0.0, 8.0, {make_note(60, 1.0, 1.0, 90)}));
  project.add_midi_clip("i", make_midi_clip("ic", 0.0, 8.0, {make_note(64, 0.5, 2.0, 80)}));
  // The same runtime id the scheduler puts into instrument targets, so the expected target
  // compares equal.
  const std::uint64_t instrument_id = project.instruments().at("i");
  // The port target carries the track's channel 4; the instrument target below has channel 0 in
  // its events.
  const EventTarget port(EventTarget::Port{"m", std::string("port-a"), 4});
  const EventTarget instrument(EventTarget::Instrument{"i", instrument_id});
  // 120 bpm at 48 kHz: 24000 samples per quarter.
  EXPECT_EQ(schedule(project), (std::vector<ScheduledEvent>{
                                   {"ic", instrument, 12000, EventKind::NoteOn, 0, 64, 80, 0},
                                   {"mc", port, 24000, EventKind::NoteOn, 4, 60, 90, 0},
                                   {"mc", port, 48000, EventKind::NoteOff, 4, 60, 0, 0},
                                   {"ic", instrument, 60000, EventKind::NoteOff, 0, 64, 0, 0},
                               }));
}

// An instrument track's lanes and controller automation are scheduled as well, aimed at its
// instrument.
TEST(ScheduledEventsTest, ControllersOfInstrumentTracksAreScheduled) {
  ProjectBuilder project;
  project.add_track(make_instrument_track("i"));
  project::MidiClip clip = make_midi_clip("c", 0.0, 8.0);
  clip.cc_lanes = {make_cc_lane(CcMessageType::PitchBend, 0, {held(1.0, 8192)})};
  project.add_midi_clip("i", clip);
  project.add_automation_clip(
      "i", make_midi_cc_automation("a", "i", 11, 2.0, 1.0, {make_automation_point(0.0, 1.0)}));
  const std::vector<ScheduledEvent> events = schedule(project);
  // One pitch bend from the lane and one control change from the automation.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(timed(events), (std::vector<Timed>{{24000, EventKind::PitchBend, 0},
                                               {48000, EventKind::ControlChange, 11}}));
  // Pitch bend keeps the low byte and the value shifted by 8.
  EXPECT_EQ(events[0].data2, 32);
  // Automation events belong to no MIDI clip.
  EXPECT_EQ(events[1].clip_id, std::nullopt);
  // An automation value of 1.0 becomes the top controller value 127.
  EXPECT_EQ(events[1].data2, 127);
}

// At 60 bpm one quarter is one second, so at 44100 Hz the note at quarter 2 starts at 88200 and
// ends at quarter 3, 132300.
TEST(ScheduledEventsTest, FollowsTheTempoAndTheRate) {
  ProjectBuilder project;
  project.add_track(make_midi_track("m"));
  project.add_midi_clip("m", make_midi_clip("c", 0.0, 8.0, {make_note(60, 2.0, 1.0)}));
  project.set_bpm(60.0f);
  EXPECT_EQ(timed(schedule(project, 44100)),
            (std::vector<Timed>{{88200, EventKind::NoteOn, 60}, {132300, EventKind::NoteOff, 60}}));
  // Rate 0 puts everything at sample 0, and the note-off just after it.
  EXPECT_EQ(timed(schedule(project, 0)),
            (std::vector<Timed>{{0, EventKind::NoteOn, 60}, {1, EventKind::NoteOff, 60}}));
}

// A note-off of another note that lands on the same sample as a note-on comes first; a
// note's own note-off never lands on or before its note-on.
TEST(ScheduledEventsTest, SameSampleOrdersByKindAndNoteOffsStayAfterTheirNoteOn) {
  // One note list per case and the full expected order of its events.
  struct Case {
    const char* name;
    std::vector<MidiNote> notes;
    std::vector<Timed> expected;
  };
  // In the first case, 1.000002 and 1.000001 quarters are 24000.048 and 24000.024 samples, both
  // rounding to 24000, so 62's note-off and 60's note-on share that sample. In the last case, note
  // 62 starts exactly one sample after 24000, where note 60's pushed-back note-off also lands.
  const std::vector<Case> cases = {
      {"another note's note-off on the same sample comes first",
       {make_note(62, 0.0, 1.000002), make_note(60, 1.000001, 1.0)},
       {{0, EventKind::NoteOn, 62},
        {24000, EventKind::NoteOff, 62},
        {24000, EventKind::NoteOn, 60},
        {48000, EventKind::NoteOff, 60}}},
      {"a zero-length note ends one sample after it starts",
       {make_note(60, 1.0, 0.0)},
       {{24000, EventKind::NoteOn, 60}, {24001, EventKind::NoteOff, 60}}},
      {"a note shorter than a sample ends one sample after it starts",
       {make_note(60, 1.0, 1e-7)},
       {{24000, EventKind::NoteOn, 60}, {24001, EventKind::NoteOff, 60}}},
      {"a moved note-off still comes before a note-on on its new sample",
       {make_note(60, 1.0, 0.0), make_note(62, 1.0 + 1.0 / 24000.0, 1.0)},
       {{24000, EventKind::NoteOn, 60},
        {24001, EventKind::NoteOff, 60},
        {24001, EventKind::NoteOn, 62},
        {48001, EventKind::NoteOff, 62}}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case name.
    SCOPED_TRACE(c.name);
    ProjectBuilder project;
    project.add_track(make_midi_track("m"));
    project.add_midi_clip("m", make_midi_clip("c", 0.0, 8.0, c.notes));
    EXPECT_EQ(timed(schedule(project)), c.expected);
  }
}

// Events at quarters that round to one sample keep their quarter order within a kind.
TEST(ScheduledEventsTest, EventsSharingASampleKeepTheirQuarterOrder) {
  // Track a's note starts at 24000.048 samples and track b's at 24000.024; both round to 24000.
  ProjectBuilder project;
  project.add_track(make_midi_track("a")).add_track(make_midi_track("b"));
  project.add_midi_clip("a", make_midi_clip("ca", 0.0, 8.0, {make_note(61, 1.000002, 1.0)}));
  project.add_midi_clip("b", make_midi_clip("cb", 0.0, 8.0, {make_note(62, 1.000001, 1.0)}));
  const std::vector<ScheduledEvent> events = schedule(project);
  ASSERT_EQ(events.size(), 4u);
  // Both note-ons share a sample, yet b's earlier quarter puts its note 62 first, ahead of track
  // order.
  EXPECT_EQ(events[0].time, events[1].time);
  EXPECT_EQ(events[0].data1, 62);
  EXPECT_EQ(events[1].data1, 61);
}

TEST(ScheduledEventsTest, NoteOnAtTheLastSampleKeepsItsNoteOffThere) {
  ProjectBuilder project;
  project.add_track(make_midi_track("m"));
  // A clip start of 1e300 quarters is far past what a 64-bit sample count holds.
  project.add_midi_clip("m", make_midi_clip("c", 1e300, 8.0, {make_note(60, 0.0, 0.0)}));
  const std::vector<ScheduledEvent> events = schedule(project);
  ASSERT_EQ(events.size(), 2u);
  // With no later sample left, the note-off cannot move one sample on, so both events stay at the
  // last sample.
  EXPECT_EQ(events[0].time, kMaxSample);
  EXPECT_EQ(events[1].time, kMaxSample);
}

// Only port note events survive: the instrument-target note and the port control change are left
// out. Survivors keep their input order rather than being sorted by time.
TEST(RuntimeMidiEventsTest, ToRuntimeKeepsPortNotesInOrder) {
  const EventTarget port(EventTarget::Port{"m", std::string("out"), 5});
  const EventTarget no_port(EventTarget::Port{"n", std::nullopt, 15});
  const EventTarget instrument(EventTarget::Instrument{"i", 9});
  std::vector<CompiledEvent> events{
      {"c1", port, 2.0, EventKind::NoteOn, 5, 60, 99},
      {"c2", instrument, 2.5, EventKind::NoteOn, 0, 61, 99},
      {"c1", port, 3.0, EventKind::ControlChange, 5, 7, 10},
      {std::nullopt, no_port, 1.0, EventKind::NoteOff, 15, 62, 50},
      {"c1", port, 4.0, EventKind::NoteOff, 5, 60, 0},
  };
  // Status is the note class with the channel in its low four bits, 0x90 | 5 = 0x95 and 0x80 | 15
  // = 0x8F. A note-off's velocity 50 is sent as 0.
  EXPECT_EQ(to_runtime_midi_events(std::move(events)),
            (std::vector<RuntimeMidiEvent>{
                {std::string("out"), "c1", 2.0, 0x95, 60, 99, 3},
                {std::nullopt, std::nullopt, 1.0, 0x8F, 62, 0, 3},
                {std::string("out"), "c1", 4.0, 0x85, 60, 0, 3},
            }));
}

// Instrument track notes never reach MIDI outputs.
TEST(RuntimeMidiEventsTest, OnlyMidiTracksSendToOutputs) {
  ProjectBuilder project;
  // Channel 0x12 shows up as 2 in the status (0x92, 0x82), so only its low four bits are used.
  project.add_track(make_instrument_track("i")).add_track(make_midi_track("m", 0x12));
  project.add_midi_clip("i", make_midi_clip("ic", 0.0, 8.0, {make_note(64, 0.0, 1.0)}));
  project.add_midi_clip("m", make_midi_clip("mc", 0.0, 8.0, {make_note(60, 1.0, 1.0, 70)}));
  EXPECT_EQ(runtime(project), (std::vector<RuntimeMidiEvent>{
                                  {std::string("port-a"), "mc", 1.0, 0x92, 60, 70, 3},
                                  {std::string("port-a"), "mc", 2.0, 0x82, 60, 0, 3},
                              }));
}

// A zero-length note has its note-off at the next representable time after its note-on.
TEST(RuntimeMidiEventsTest, ZeroLengthNoteOffComesAfterItsNoteOn) {
  ProjectBuilder project;
  project.add_track(make_midi_track("m"));
  project.add_midi_clip("m", make_midi_clip("c", 0.0, 8.0, {make_note(60, 1.0, 0.0)}));
  EXPECT_EQ(messages(runtime(project)),
            (std::vector<Message>{{1.0, 0x90, 60, 100}, {std::nextafter(1.0, kInf), 0x80, 60, 0}}));
}

// Each case is a single lane point at quarter 0 on channel 3, with lane number 7.
TEST(RuntimeMidiEventsTest, LaneMessagesByType) {
  struct Case {
    const char* name;
    CcMessageType type;
    std::uint16_t value;
    Message expected;
  };
  // Control changes clamp at 127. Pitch bend splits into 7-bit halves: 8192 is 0 and 64, and
  // 0x1234 is 0x34 low and 0x1234 >> 7 = 0x24 high. Values past 16383 clamp to 0x7F 0x7F, and
  // pitch bend ignores the lane number. Channel aftertouch is a two-byte message carrying the
  // value in d1.
  const std::vector<Case> cases = {
      {"control change", CcMessageType::Cc, 100, {0.0, 0xB3, 7, 100}},
      {"control change above 127", CcMessageType::Cc, 300, {0.0, 0xB3, 7, 127}},
      {"pitch bend centre", CcMessageType::PitchBend, 8192, {0.0, 0xE3, 0, 64}},
      {"pitch bend top", CcMessageType::PitchBend, 16383, {0.0, 0xE3, 0x7F, 0x7F}},
      {"pitch bend above the top", CcMessageType::PitchBend, 40000, {0.0, 0xE3, 0x7F, 0x7F}},
      {"pitch bend halves", CcMessageType::PitchBend, 0x1234, {0.0, 0xE3, 0x34, 0x24}},
      {"channel aftertouch", CcMessageType::ChannelAftertouch, 90, {0.0, 0xD3, 90, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProjectBuilder project =
        midi_with_lanes({make_cc_lane(c.type, 7, {make_cc_point(0.0, c.value)})}, 3);
    const std::vector<RuntimeMidiEvent> events = runtime(project);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(messages(events)[0], c.expected);
    EXPECT_EQ(events[0].port, "port-a");
    EXPECT_EQ(events[0].clip_id, "c");
  }
}

// Lane points inside the clip, both ends included; a ramp emits only changed values.
TEST(RuntimeMidiEventsTest, LanePointsAndRamps) {
  // Points are given out of order; 8.5 lies past the 8-quarter clip and -0.5 before it, so neither
  // is sent, while 8.0, the clip's end, is.
  ProjectBuilder project = midi_with_lanes({make_cc_lane(
      CcMessageType::Cc, 1,
      {held(8.5, 9), held(8.0, 5), held(-0.5, 9), make_cc_point(2.0, 0), make_cc_point(3.0, 2)})});
  const std::vector<RuntimeMidiEvent> events = runtime(project);
  std::vector<int> values;
  for (const RuntimeMidiEvent& e : events)
    values.push_back(e.data2);
  // The ramp from 0 at quarter 2 to 2 at quarter 3 gives 0, then 1 and 2 inside it, then the point
  // at 3 sends 2 again; the held 5 at 8.0 closes the list.
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 2, 5}));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].time, 2.0);
  EXPECT_GT(events[1].time, 2.0);
  EXPECT_LT(events[2].time, 3.0);
  EXPECT_EQ(events[3].time, 3.0);
  EXPECT_EQ(events[4].time, 8.0);
}

// Automation takes a controller over from the clip lanes only on its own channel.
TEST(RuntimeMidiEventsTest, AutomationOverridesLanesOnItsChannel) {
  // An unset automation channel means the track's channel.
  struct Case {
    const char* name;
    std::optional<std::uint8_t> automation_channel;
    std::vector<Message> expected;
  };
  // Automation on controller 7 covers quarters 4 to 8, both ends included, so on the track channel
  // the lane's values 2, 3 and 4 at 4, 6 and 8 are replaced by 127 at 4 and 8. Controller 1 and
  // the pitch bend lane are never replaced. On channel 3 the lane keeps every point and the
  // automation adds its own messages on 0xB3. Channel 0x10 has low bits 0 and acts as the track
  // channel.
  const std::vector<Case> cases = {
      {"on the track channel",
       std::nullopt,
       {{3.5, 0xB0, 7, 1},
        {4.0, 0xB0, 7, 127},
        {6.0, 0xB0, 1, 6},
        {6.0, 0xE0, 7, 0},
        {8.0, 0xB0, 7, 127},
        {8.5, 0xB0, 7, 5}}},
      {"on another channel",
       3,
       {{3.5, 0xB0, 7, 1},
        {4.0, 0xB0, 7, 2},
        {4.0, 0xB3, 7, 127},
        {6.0, 0xB0, 7, 3},
        {6.0, 0xB0, 1, 6},
        {6.0, 0xE0, 7, 0},
        {8.0, 0xB0, 7, 4},
        {8.0, 0xB3, 7, 127},
        {8.5, 0xB0, 7, 5}}},
      {"a channel naming the track channel in its upper bits",
       0x10,
       {{3.5, 0xB0, 7, 1},
        {4.0, 0xB0, 7, 127},
        {6.0, 0xB0, 1, 6},
        {6.0, 0xE0, 7, 0},
        {8.0, 0xB0, 7, 127},
        {8.5, 0xB0, 7, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectBuilder project = midi_with_lanes({
        make_cc_lane(CcMessageType::Cc, 7,
                     {held(3.5, 1), held(4.0, 2), held(6.0, 3), held(8.0, 4), held(8.5, 5)}),
        make_cc_lane(CcMessageType::Cc, 1, {held(6.0, 6)}),
        make_cc_lane(CcMessageType::PitchBend, 7, {held(6.0, 7)}),
    });
    // Lengthens the clip to 10 quarters so the lane point at 8.5 lies inside it.
    project.arrangement().clips_by_track[0].mutate().midi_clips[0].mutate().length_beats = 10.0;
    project.add_automation_clip("m", make_midi_cc_automation("a", "m", 7, 4.0, 4.0,
                                                             {make_automation_point(0.0, 1.0),
                                                              make_automation_point(4.0, 1.0)},
                                                             c.automation_channel));
    const std::vector<RuntimeMidiEvent> events = runtime(project);
    EXPECT_EQ(messages(events), c.expected);
    for (const RuntimeMidiEvent& e : events) {
      EXPECT_EQ(e.port, "port-a");
      // Only the automation's values are 127 here; they belong to no MIDI clip.
      EXPECT_EQ(e.clip_id.has_value(), e.data2 != 127);
    }
  }
}

TEST(RuntimeMidiEventsTest, AutomationValuesSkipStepsEqualToTheSegmentEnd) {
  ProjectBuilder project;
  // Track channel 2 gives the status 0xB2 expected below.
  project.add_track(make_midi_track("m", 2));
  project.add_automation_clip(
      "m", make_midi_cc_automation(
               "a", "m", std::nullopt, 1.0, 4.0,
               {make_automation_point(1.0 / 12.0, 1.0, "exp"), make_automation_point(0.0, 0.0),
                make_automation_point(4.0, 0.999), make_automation_point(5.0, 0.0)}));
  // exp over two grid steps: midway 0.5^2.7 × 127 = 19.5 rounds to 20. Every step from 1.0
  // down to 0.999 is 127, the value the segment ends on, so only its end point comes.
  const double midway = 1.0 + 1.0 / 24.0;
  // Points are sorted by offset from the clip start at 1.0; the point at offset 4.0 (value 0.999,
  // which rounds to 127) gives the message at 5.0. No message is expected from the point at offset
  // 5.0, past the clip's 4-quarter length.
  const std::vector<Message> expected{{1.0, 0xB2, 0, 0},
                                      {midway, 0xB2, 0, 20},
                                      {1.0 + 1.0 / 12.0, 0xB2, 0, 127},
                                      {5.0, 0xB2, 0, 127}};
  EXPECT_EQ(messages(runtime(project)), expected);
}

// What silences a MIDI track silences its controllers too.
TEST(RuntimeMidiEventsTest, SilencedTracksSendNoControllers) {
  struct Case {
    const char* name;
    bool mute;
    bool other_solo;
    std::optional<std::string> output;
    std::size_t messages;
    std::optional<std::string> port;
  };
  // Mute, a solo on any other track and the output "__off__" each leave no messages; an empty or
  // unset output still sends, with no port named.
  const std::vector<Case> cases = {
      {"plays", false, false, "port-a", 4, "port-a"},
      {"muted", true, false, "port-a", 0, {}},
      {"another track soloed", false, true, "port-a", 0, {}},
      {"output __off__", false, false, "__off__", 0, {}},
      {"an empty output names no port", false, false, "", 4, {}},
      {"no output names no port", false, false, {}, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectBuilder project;
    project::MidiTrack track = make_midi_track("m", 0, c.output);
    track.mute = c.mute;
    project.add_track(track);
    project::InstrumentTrack other = make_instrument_track("other");
    other.solo = c.other_solo;
    project.add_track(other);
    project::MidiClip clip = make_midi_clip("c", 0.0, 8.0, {make_note(60, 0.0, 1.0)});
    clip.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(0.5, 3)})};
    project.add_midi_clip("m", clip);
    project.add_automation_clip(
        "m", make_midi_cc_automation("a", "m", 2, 0.0, 1.0, {make_automation_point(0.0, 1.0)}));
    const std::vector<RuntimeMidiEvent> events = runtime(project);
    EXPECT_EQ(events.size(), c.messages);
    for (const RuntimeMidiEvent& e : events)
      EXPECT_EQ(e.port, c.port);
  }
}

// Clip "take" sits on a take lane and sends nothing; clip "rendered" sends its rendered lane value
// 4 instead of its own lane value 3.
TEST(RuntimeMidiEventsTest, TakesAndRenderedLanesFollowTheClipRules) {
  ProjectBuilder project = midi_with_lanes({make_cc_lane(CcMessageType::Cc, 1, {held(0.0, 1)})});
  project::MidiClip take = make_midi_clip("take", 0.0, 8.0);
  take.take_lane_id = "lane";
  take.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {held(0.0, 2)})};
  project.add_midi_clip("m", take);
  project::MidiClip rendered = make_midi_clip("rendered", 8.0, 8.0);
  rendered.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {held(0.0, 3)})};
  rendered.rendered_cc_lanes =
      std::vector<project::ClipCcLane>{make_cc_lane(CcMessageType::Cc, 1, {held(0.0, 4)})};
  project.add_midi_clip("m", rendered);
  EXPECT_EQ(messages(runtime(project)),
            (std::vector<Message>{{0.0, 0xB0, 1, 1}, {8.0, 0xB0, 1, 4}}));
}

// Each message names the clip it came from and its track's port, across tracks and clips;
// automation messages name no clip.
TEST(RuntimeMidiEventsTest, MessagesNameTheirOwnClipAndPort) {
  ProjectBuilder project;
  // Track "n" has no output, so its messages carry no port.
  project.add_track(make_midi_track("m", 1, "port-m")).add_track(make_midi_track("n", 2, {}));
  // Clip "t" is a take and is expected to send nothing, so notes at 0.0 come only from clip "a".
  for (const auto& [track, id, start, take] : {std::tuple{"m", "a", 0.0, false},
                                               {"m", "t", 0.0, true},
                                               {"m", "b", 4.0, false},
                                               {"n", "c", 0.25, false}}) {
    project::MidiClip clip = make_midi_clip(id, start, 4.0, {make_note(60, 0.0, 1.0)});
    clip.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {held(0.5, 9)})};
    if (take) clip.take_lane_id = "lane";
    project.add_midi_clip(track, clip);
  }
  project.add_automation_clip(
      "m", make_midi_cc_automation("auto", "m", 7, 8.0, 1.0, {make_automation_point(0, 1.0)}));
  using Named = std::tuple<double, int, std::optional<std::string>, std::optional<std::string>>;
  std::vector<Named> named;
  for (const RuntimeMidiEvent& e : runtime(project))
    named.emplace_back(e.time, e.status, e.port, e.clip_id);
  const std::optional<std::string> m_port = "port-m";
  // Messages from both tracks interleave by time; clip "c" starts at 0.25, so its note and lane
  // point sit a quarter beat after those of "a".
  EXPECT_EQ(named, (std::vector<Named>{{0.0, 0x91, m_port, "a"},
                                       {0.25, 0x92, std::nullopt, "c"},
                                       {0.5, 0xB1, m_port, "a"},
                                       {0.75, 0xB2, std::nullopt, "c"},
                                       {1.0, 0x81, m_port, "a"},
                                       {1.25, 0x82, std::nullopt, "c"},
                                       {4.0, 0x91, m_port, "b"},
                                       {4.5, 0xB1, m_port, "b"},
                                       {5.0, 0x81, m_port, "b"},
                                       {8.0, 0xB1, m_port, std::nullopt}}));
}

// At one time: note-off, note-on, control change, channel aftertouch, pitch bend.
TEST(RuntimeMidiEventsTest, EqualTimesOrderByStatusClass) {
  // Every lane point sits at quarter 1, where note 60 ends and note 62 starts.
  ProjectBuilder project = midi_with_lanes({
      make_cc_lane(CcMessageType::PitchBend, 0, {make_cc_point(1.0, 0)}),
      make_cc_lane(CcMessageType::ChannelAftertouch, 0, {make_cc_point(1.0, 5)}),
      make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(1.0, 6)}),
  });
  // mutate() gives write access to the clip already added to the arrangement.
  auto& clip = project.arrangement().clips_by_track[0].mutate().midi_clips[0].mutate();
  clip.notes = {make_note(60, 0.0, 1.0), make_note(62, 1.0, 1.0)};
  std::vector<int> classes;
  for (const RuntimeMidiEvent& e : runtime(project)) {
    if (e.time == 1.0) classes.push_back(e.status_class());
  }
  // A note-off at the same time comes before the note-on, and the controller classes follow in
  // rising status order.
  EXPECT_EQ(classes, (std::vector<int>{0x80, 0x90, 0xB0, 0xD0, 0xE0}));
}

// Controllers of different tracks at one time keep the track order.
TEST(RuntimeMidiEventsTest, EqualControllersKeepTrackOrder) {
  ProjectBuilder project;
  // Track "b" comes first in the project although its id sorts after "a".
  project.add_track(make_midi_track("b", 1)).add_track(make_midi_track("a", 2));
  for (const char* id : {"b", "a"}) {
    project::MidiClip clip = make_midi_clip(std::string(id) + "-clip", 0.0, 4.0);
    clip.cc_lanes = {make_cc_lane(CcMessageType::Cc, 1, {make_cc_point(1.0, 1)})};
    project.add_midi_clip(id, clip);
  }
  project.add_automation_clip(
      "b", make_midi_cc_automation("auto", "b", 2, 1.0, 1.0, {make_automation_point(0.0, 0.0)}));
  // Both of track b's messages, its lane on controller 1 and its automation on controller 2, come
  // before track a's lane message at the same time.
  EXPECT_EQ(messages(runtime(project)),
            (std::vector<Message>{{1.0, 0xB1, 1, 1}, {1.0, 0xB1, 2, 0}, {1.0, 0xB2, 1, 1}}));
}

}  // namespace
}  // namespace korvanel::playback

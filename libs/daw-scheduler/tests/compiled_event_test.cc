/*
 * Tests the ordering and target helpers shared by compiled and scheduled events. Two builders make
 * events that differ only in time, kind and first data byte, so each sort expectation depends on
 * those fields alone. The tests fix the ordering rules: earlier time first, then kind_rank
 * (note-off 0, note-on 1, everything else 2), with equal keys keeping their input order. A time
 * that does not compare falls through to the kind.
 */
#include "daw/scheduler/compiled_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "daw/scheduler/scheduled_event.h"

namespace daw::scheduler {
namespace {

// Clip and Instrument target are fixed, so only time, kind and data1 vary between the events these
// tests sort.
CompiledEvent compiled(double time, EventKind kind, std::uint8_t data1) {
  CompiledEvent event;
  event.clip_id = "clip";
  event.target = EventTarget::Instrument{"keys", 42};
  event.time = time;
  event.kind = kind;
  event.data1 = data1;
  return event;
}

// Sample-time counterpart of compiled(), aimed at a Port target; channel and data2 stay at their
// defaults.
ScheduledEvent at_sample(std::uint64_t time, EventKind kind, std::uint8_t data1) {
  ScheduledEvent event;
  event.target = EventTarget::Port{"midi-track", "Synth Out", 3};
  event.time = time;
  event.kind = kind;
  event.data1 = data1;
  return event;
}

TEST(EventTarget, TellsItsVariantAndTrack) {
  const EventTarget port = EventTarget::Port{"midi-1", std::nullopt, 9};
  const EventTarget instrument = EventTarget::Instrument{"inst-1", 77};
  EXPECT_TRUE(port.is<EventTarget::Port>());
  // port() and instrument() return a pointer into the variant for the matching alternative and
  // nullptr for the other one; track_id() reads the track from whichever alternative is held.
  EXPECT_TRUE(port.port() == &std::get<EventTarget::Port>(port.value));
  EXPECT_EQ(port.instrument(), nullptr);
  EXPECT_EQ(std::get<EventTarget::Port>(port.value),
            (EventTarget::Port{"midi-1", std::nullopt, 9}));
  EXPECT_EQ(port.track_id(), "midi-1");
  EXPECT_TRUE(instrument.instrument() == &std::get<EventTarget::Instrument>(instrument.value));
  EXPECT_EQ(instrument.port(), nullptr);
  EXPECT_EQ(std::get<EventTarget::Instrument>(instrument.value).instrument_id, 77u);
  EXPECT_EQ(instrument.track_id(), "inst-1");
}

TEST(EventKind, RanksReleasesBeforeStartsBeforeEverythingElse) {
  EXPECT_EQ(kind_rank(EventKind::NoteOff), 0);
  EXPECT_EQ(kind_rank(EventKind::NoteOn), 1);
  for (EventKind other :
       {EventKind::ControlChange, EventKind::PitchBend, EventKind::ChannelAftertouch}) {
    EXPECT_EQ(kind_rank(other), 2);
  }
  // kind_rank also takes a MIDI message kind, and program change falls into the catch-all rank 2.
  EXPECT_EQ(kind_rank(midi::MidiMessageKind::ProgramChange), 2);
}

TEST(CompiledEvent, SortsByTimeThenKindRankKeepingCreationOrder) {
  std::vector<CompiledEvent> events = {
      compiled(2.0, EventKind::ControlChange, 1), compiled(2.0, EventKind::NoteOn, 60),
      compiled(1.0, EventKind::PitchBend, 0),     compiled(2.0, EventKind::NoteOff, 62),
      compiled(2.0, EventKind::NoteOn, 61),       compiled(2.0, EventKind::ChannelAftertouch, 5),
  };
  // Trace: the PitchBend at 1.0 leads. Among the 2.0 events the NoteOff (rank 0) comes next and
  // the two NoteOns keep 60 before 61. ControlChange stays ahead of ChannelAftertouch because both
  // rank 2 and it was created first.
  sort_compiled_events(events);
  std::vector<std::pair<EventKind, int>> order;
  for (const CompiledEvent& event : events)
    order.emplace_back(event.kind, event.data1);
  EXPECT_EQ(order, (std::vector<std::pair<EventKind, int>>{{EventKind::PitchBend, 0},
                                                           {EventKind::NoteOff, 62},
                                                           {EventKind::NoteOn, 60},
                                                           {EventKind::NoteOn, 61},
                                                           {EventKind::ControlChange, 1},
                                                           {EventKind::ChannelAftertouch, 5}}));
}

TEST(CompiledEvent, TimeThatDoesNotCompareLetsTheKindDecide) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is neither less nor greater than 1.0, so the times act as tied and the NoteOff's lower
  // rank wins in both argument orders.
  EXPECT_TRUE(compiled_event_before(compiled(nan, EventKind::NoteOff, 0),
                                    compiled(1.0, EventKind::NoteOn, 0)));
  EXPECT_FALSE(compiled_event_before(compiled(1.0, EventKind::NoteOn, 0),
                                     compiled(nan, EventKind::NoteOff, 0)));
}

TEST(ScheduledEvent, NotesOnOneSampleAreOrderedByKind) {
  // Two events at different quarters that land on one sample: the note-off goes first.
  std::vector<ScheduledEvent> events = {at_sample(24000, EventKind::NoteOn, 60),
                                        at_sample(24000, EventKind::NoteOff, 60),
                                        at_sample(23999, EventKind::ControlChange, 7)};
  // 23999 sorts first on time alone. At 24000 the NoteOff outranks the NoteOn even though it was
  // created second.
  sort_scheduled_events(events);
  EXPECT_EQ(events[0].kind, EventKind::ControlChange);
  EXPECT_EQ(events[1].kind, EventKind::NoteOff);
  EXPECT_EQ(events[2].kind, EventKind::NoteOn);
}

TEST(ScheduledEvent, MessageCarriesTheBytesAsCompiled) {
  ScheduledEvent bend = at_sample(0, EventKind::PitchBend, 255);
  bend.data2 = 63;
  bend.channel = 2;
  EXPECT_EQ(bend.message(), midi::MidiMessage::pitch_bend(2, 16383));
  // A Port-targeted event has no instrument, so instrument() gives nullptr.
  EXPECT_EQ(bend.instrument(), nullptr);
  ScheduledEvent pressure = at_sample(0, EventKind::ChannelAftertouch, 90);
  // The aftertouch keeps its default channel, which comes out as channel 0 in the message.
  EXPECT_EQ(pressure.message(), midi::MidiMessage::channel_pressure(0, 90));
}

}  // namespace
}  // namespace daw::scheduler

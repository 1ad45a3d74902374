// MIDI input without a device: the port clock's time stamps and anchoring, and the callback's
// parse step.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "daw/midi_io/midi_input.h"

namespace daw::midi_io {
namespace {

using namespace std::chrono_literals;
using midi::MidiShortMessageKind;
using midi::ParsedMidiMessage;

// A fixed instant the cases measure from, so every expected time is an exact sum such as kBase +
// 1ms.
const MidiInputInstant kBase = MidiInputInstant(1000s);

// One message reaching midi_input_timestamp: the port time in microseconds, the instant it
// arrived, and the time that should come back.
struct Arrival {
  std::uint64_t port_micros;
  MidiInputInstant now;
  MidiInputTime expected;
};

// A named sequence of arrivals fed in order to one fresh anchor, so later arrivals see the state
// earlier ones left.
struct TimestampCase {
  const char* name;
  std::vector<Arrival> arrivals;
};

TEST(MidiInputTimestamp, AnchorsDerivesAndReanchors) {
  // The span is one day in microseconds, as the expected kBase + 24h for port time 10 + kDay
  // shows.
  constexpr std::uint64_t kDay = kMidiInputAnchorSpanMicros;
  const MidiInputInstant late = kBase + 5s;
  // Near the clock's end, so deriving port time 1 + 1'000'000'000 from this anchor would pass the
  // instant's range.
  const MidiInputInstant far = MidiInputInstant::max() - 1ms;
  // Example from the first case: port 1000 anchors at kBase; port 2000 arriving 5 s later is
  // derived as kBase + (2000 - 1000) us = kBase + 1ms; port 1500 is below the last time 2000, so
  // the arrival instant comes back with arrival true. A first anchor reports arrival false, a
  // re-anchor true.
  const std::vector<TimestampCase> cases = {
      {"first anchors, next is derived, a step back re-anchors",
       {{1000, kBase, {kBase, false}},
        {2000, late, {kBase + 1ms, false}},
        {1500, late + 1s, {late + 1s, true}}}},
      {"derived from the anchor, not the previous message",
       {{1000, kBase, {kBase, false}},
        {1500, late, {kBase + 500us, false}},
        {4000, late, {kBase + 3ms, false}}}},
      {"exactly one day after the anchor is still derived",
       {{10, kBase, {kBase, false}}, {10 + kDay, late, {kBase + 24h, false}}}},
      {"one microsecond more re-anchors",
       {{10, kBase, {kBase, false}},
        {11 + kDay, late, {late, true}},
        {12 + kDay, late + 1s, {late + 1us, false}}}},
      {"port time 0 is the arrival and leaves the anchor alone",
       {{0, kBase, {kBase, true}},
        {700, late, {late, false}},
        {0, late + 1s, {late + 1s, true}},
        {800, late + 2s, {late + 100us, false}}}},
      {"an instant past the clock's range re-anchors",
       {{1, far, {far, false}}, {1 + 1'000'000'000, far, {far, true}}}},
      {"equal port times are not a step back",
       {{5, kBase, {kBase, false}}, {5, late, {kBase, false}}}},
  };
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh anchor per case keeps one case's state out of the next.
    MidiInputClockAnchor anchor;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      SCOPED_TRACE(i);
      const Arrival& a = c.arrivals[i];
      const MidiInputTime got = midi_input_timestamp(anchor, a.port_micros, a.now);
      EXPECT_EQ(got.arrival, a.expected.arrival);
      // Comparing the difference's tick count shows by how much an instant is off when the check
      // fails.
      EXPECT_EQ((got.instant - a.expected.instant).count(), 0);
    }
  }
}

// After 1000 then 2000 the anchor stays at 1000 while the last time moves; the step back to 1500
// sets anchor time, last time and anchor instant together.
TEST(MidiInputTimestamp, ReanchoringReplacesTheAnchorWhole) {
  MidiInputClockAnchor anchor;
  (void)midi_input_timestamp(anchor, 1000, kBase);
  (void)midi_input_timestamp(anchor, 2000, kBase);
  EXPECT_EQ(anchor.anchor_micros, 1000u);
  EXPECT_EQ(anchor.last_micros, 2000u);
  (void)midi_input_timestamp(anchor, 1500, kBase + 1s);
  EXPECT_EQ(anchor.anchor_micros, 1500u);
  EXPECT_EQ(anchor.last_micros, 1500u);
  EXPECT_EQ(anchor.anchor_instant, kBase + 1s);
}

// Sums delta seconds into whole microseconds: 0.000123 s adds 123 to give 124, 2.5 s gives
// 2'500'124, -1.0 gives 1'500'124. Results stay at 1 or above, since port time 0 is what
// midi_input_timestamp treats as the arrival.
TEST(MidiInputPortClock, SumsDeltasFromAboveZero) {
  MidiInputPortClock clock;
  EXPECT_EQ(clock.advance(0.0), 1u);  // the library's first delta: still a time
  EXPECT_EQ(clock.advance(0.000123), 124u);
  EXPECT_EQ(clock.advance(2.5), 2'500'124u);
  EXPECT_EQ(clock.advance(-1.0), 1'500'124u);
  EXPECT_EQ(clock.advance(-100.0), 1u);  // never "no time"
  EXPECT_EQ(clock.advance(std::numeric_limits<double>::quiet_NaN()), 1u);
  // Infinite deltas saturate upward in two steps, 2^63 then the uint64 maximum.
  EXPECT_EQ(clock.advance(std::numeric_limits<double>::infinity()), std::uint64_t{1} << 63);
  EXPECT_EQ(clock.advance(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::uint64_t>::max());
}

struct Delivered {
  ParsedMidiMessage message;
  MidiInputTime time;
};

// The handler holds out by reference, so the vector must outlive the context.
MidiInputContext recording_context(std::vector<Delivered>& out) {
  MidiInputContext context;
  context.handler = [&out](ParsedMidiMessage message, MidiInputTime time) {
    out.push_back({std::move(message), time});
  };
  return context;
}

// Port times 10 and 20 carry messages that do not parse and are dropped; 30, 40 and 50 are
// delivered.
TEST(MidiInputCallback, DropsWhatDoesNotParseAndForwardsTheRest) {
  std::vector<Delivered> delivered;
  MidiInputContext context = recording_context(delivered);
  // Note On needs two data bytes, so this one does not parse.
  const std::vector<std::uint8_t> short_note_on = {0x91, 60};
  const std::vector<std::uint8_t> program_change = {0xC2, 5};
  const std::vector<std::uint8_t> clock_tick = {0xF8};
  const std::vector<std::uint8_t> sysex = {0xF0, 0x7E, 0x01, 0xF7};
  midi_input_callback(context, 10, {});
  midi_input_callback(context, 20, short_note_on);
  midi_input_callback(context, 30, program_change);
  midi_input_callback(context, 40, clock_tick);
  midi_input_callback(context, 50, sysex);

  ASSERT_EQ(delivered.size(), 3u);
  const auto* program = std::get_if<ParsedMidiMessage::Channel>(&delivered[0].message.value);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->message.kind, MidiShortMessageKind::ProgramChange);
  EXPECT_EQ(program->message.data1, 5);
  EXPECT_EQ(program->channel, 2);
  // Messages that are not channel messages come through as Raw with their bytes unchanged.
  EXPECT_EQ(delivered[1].message, ParsedMidiMessage(ParsedMidiMessage::Raw{clock_tick}));
  EXPECT_EQ(delivered[2].message, ParsedMidiMessage(ParsedMidiMessage::Raw{sysex}));

  // Dropped messages still stamp: the first one (port time 10) anchored the clock.
  EXPECT_FALSE(delivered[0].time.arrival);
  // Port 10 anchored, so port 30 is anchor + 20 us and port 40 is anchor + 30 us: 10 us apart.
  EXPECT_EQ(delivered[1].time.instant - delivered[0].time.instant, 10us);
  EXPECT_EQ(delivered[2].time.instant - delivered[0].time.instant, 20us);
  EXPECT_EQ(context.clock.anchor_micros, 10u);
}

}  // namespace
}  // namespace daw::midi_io

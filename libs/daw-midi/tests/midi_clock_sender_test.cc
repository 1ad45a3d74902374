/*
 * Tests MidiClockSender, which keeps a phase in quarter notes and sends one timing clock each time
 * a full kQuartersPerClock accumulates. It also sends start, stop, continue and song-position
 * messages to each configured port through a backend. The fixture pairs the sender with a
 * recording backend; sent_to and clocks_sent drain that record, so each check sees only what was
 * sent since the previous drain. The flags given to set_ports gate transport and song-position
 * messages. The phase clears on start, on reset and when the port set goes from empty to
 * non-empty, and the clocks sent by a single advance are capped.
 */
#include "daw/midi/midi_clock_sender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "recording_midi_output_backend.h"

namespace daw::midi {
namespace {

using testing::RecordingMidiOutputBackend;
using testing::SentMidiBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr double kClock = MidiClockSender::kQuartersPerClock;

class MidiClockSenderTest : public ::testing::Test {
 protected:
  // Both flags default to on, so tests that need a flag off pass it explicitly.
  void configure(std::vector<std::string> ports, bool transport = true, bool song_position = true) {
    sender_.set_ports(ports, transport, song_position, backend_);
  }

  // The messages sent since the last call, all to the one port the test configured.
  std::vector<Bytes> sent_to(const std::string& port) {
    std::vector<Bytes> messages;
    for (SentMidiBytes& sent : backend_.take_sent()) {
      // Any message sent to another port fails the test here.
      EXPECT_EQ(sent.port, port);
      messages.push_back(std::move(sent.bytes));
    }
    return messages;
  }

  std::size_t clocks_sent() {
    std::size_t clocks = 0;
    for (const SentMidiBytes& sent : backend_.take_sent()) {
      // Anything other than a lone timing-clock byte fails the test, so the count covers clocks
      // only.
      EXPECT_EQ(sent.bytes, Bytes{kMidiTimingClock});
      ++clocks;
    }
    return clocks;
  }

  MidiClockSender sender_;
  // The sender does not hold the backend; every call that may open ports or send takes it as an
  // argument.
  RecordingMidiOutputBackend backend_;
};

TEST_F(MidiClockSenderTest, StartsEmptyWithBothFlagsOff) {
  EXPECT_TRUE(sender_.ports().empty());
  EXPECT_EQ(sender_.accumulator(), 0.0);
  EXPECT_FALSE(sender_.send_transport());
  EXPECT_FALSE(sender_.send_song_position());
}

TEST_F(MidiClockSenderTest, WithoutPortsNothingIsSentButStartStillClearsThePhase) {
  sender_.set_ports({}, true, true, backend_);
  // With no ports, advance builds up no phase: the accumulator stays 0 after half a quarter.
  sender_.advance(0.5, backend_);
  sender_.song_position(4.0, backend_);
  sender_.stop(backend_);
  sender_.continue_playback(backend_);
  EXPECT_EQ(sender_.accumulator(), 0.0);

  // Build up a phase with a port, then drop the port: start still resets it.
  configure({"A"});
  sender_.advance(kClock / 2, backend_);
  sender_.set_ports({}, true, true, backend_);
  // Removing all ports keeps the phase that was built up.
  EXPECT_EQ(sender_.accumulator(), kClock / 2);
  sender_.start(backend_);
  EXPECT_EQ(sender_.accumulator(), 0.0);
  // Half a clock never completed a clock, and start had no port to go to, so the backend recorded
  // nothing.
  EXPECT_TRUE(backend_.sent().empty());
}

TEST_F(MidiClockSenderTest, SetPortsOpensEachNonEmptyNameAndCollapsesDuplicates) {
  const std::vector<std::string> names = {"A", "", "B", "A"};
  sender_.set_ports(names, true, false, backend_);
  // ensure runs for every non-empty entry, duplicates included. The kept set drops the empty name
  // and the second A and keeps first-seen order.
  EXPECT_EQ(backend_.ensured(), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(sender_.ports(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(sender_.send_transport());
  EXPECT_FALSE(sender_.send_song_position());

  // Every message goes to each port once, in the set's order.
  sender_.start(backend_);
  EXPECT_EQ(backend_.take_sent(),
            (std::vector<SentMidiBytes>{{"A", {kMidiStart}}, {"B", {kMidiStart}}}));

  // A new list replaces the set whole.
  configure({"C"});
  sender_.stop(backend_);
  EXPECT_EQ(backend_.take_sent(), (std::vector<SentMidiBytes>{{"C", {kMidiStop}}}));
}

TEST_F(MidiClockSenderTest, SetPortsRestartsThePhaseOnlyWhenLeavingAnEmptySet) {
  configure({"A"});
  sender_.advance(kClock / 2, backend_);
  configure({"B"});
  // Swapping one non-empty set for another keeps the phase.
  EXPECT_EQ(sender_.accumulator(), kClock / 2);

  sender_.set_ports({}, true, true, backend_);
  EXPECT_EQ(sender_.accumulator(), kClock / 2);
  configure({"A"});
  // Only the step from no ports to some ports clears the phase.
  EXPECT_EQ(sender_.accumulator(), 0.0);
}

TEST_F(MidiClockSenderTest, TransportMessagesFollowTheirFlag) {
  configure({"A"}, /*transport=*/false);
  sender_.start(backend_);
  sender_.stop(backend_);
  sender_.continue_playback(backend_);
  EXPECT_TRUE(backend_.sent().empty());

  configure({"A"}, /*transport=*/true);
  sender_.start(backend_);
  sender_.stop(backend_);
  sender_.continue_playback(backend_);
  // Start, stop and continue each produce a single status byte, in call order.
  EXPECT_EQ(sent_to("A"), (std::vector<Bytes>{{0xFA}, {0xFC}, {0xFB}}));
}

TEST_F(MidiClockSenderTest, StopAndContinueKeepThePhase) {
  configure({"A"});
  sender_.advance(kClock / 2, backend_);
  sender_.stop(backend_);
  sender_.continue_playback(backend_);
  // Stop and continue keep the half clock; only start clears it.
  EXPECT_EQ(sender_.accumulator(), kClock / 2);
  sender_.start(backend_);
  EXPECT_EQ(sender_.accumulator(), 0.0);
}

TEST_F(MidiClockSenderTest, AdvanceSendsOneClockPerTwentyFourthOfAQuarter) {
  configure({"A"});
  // Half a clock sends nothing; the second half completes one clock and leaves exactly zero.
  sender_.advance(1.0 / 48.0, backend_);
  EXPECT_EQ(clocks_sent(), 0u);
  sender_.advance(1.0 / 48.0, backend_);
  EXPECT_EQ(clocks_sent(), 1u);
  EXPECT_EQ(sender_.accumulator(), 0.0);

  // A whole clock from zero sends one clock and leaves nothing.
  sender_.advance(kClock, backend_);
  EXPECT_EQ(clocks_sent(), 1u);
  EXPECT_EQ(sender_.accumulator(), 0.0);

  // Six clocks; the repeated subtraction leaves only rounding noise behind, which is kept.
  sender_.advance(0.25, backend_);
  // A quarter is 24 clocks, so 0.25 quarters gives 6.
  EXPECT_EQ(clocks_sent(), 6u);
  EXPECT_LT(std::abs(sender_.accumulator()), 1e-15);
  EXPECT_LT(sender_.accumulator(), kClock);
}

TEST_F(MidiClockSenderTest, AdvanceCapsTheClocksOfOneCallAndDropsTheRest) {
  configure({"A"});
  // Each jump is at least 16 clocks long. Every one sends exactly 16 and leaves the phase at 0,
  // infinity included.
  const double jumps[] = {16 * kClock, 1.0, 1000.0, std::numeric_limits<double>::infinity()};
  for (const double jump : jumps) {
    SCOPED_TRACE(jump);
    sender_.advance(jump, backend_);
    EXPECT_EQ(clocks_sent(), 16u);
    EXPECT_EQ(sender_.accumulator(), 0.0);
  }
  // Fifteen clocks and a half fit under the cap: the half is kept.
  sender_.advance(15.5 * kClock, backend_);
  EXPECT_EQ(clocks_sent(), 15u);
  // After 15 clocks, half a clock remains, within rounding.
  EXPECT_NEAR(sender_.accumulator(), kClock / 2, 1e-15);
}

TEST_F(MidiClockSenderTest, AdvanceIgnoresDeltasThatAreNotPositive) {
  configure({"A"});
  sender_.advance(kClock / 2, backend_);
  // Zero, negative values, negative infinity and NaN all leave the phase at half a clock and send
  // nothing.
  for (const double delta : {0.0, -0.5, -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(delta);
    sender_.advance(delta, backend_);
    EXPECT_EQ(clocks_sent(), 0u);
    EXPECT_EQ(sender_.accumulator(), kClock / 2);
  }
  // The clock still runs after a NaN delta.
  sender_.advance(kClock / 2, backend_);
  // Half plus half completes a clock, which shows the earlier half survived the ignored deltas.
  EXPECT_EQ(clocks_sent(), 1u);
}

TEST_F(MidiClockSenderTest, ResetClearsThePhaseWithoutSending) {
  configure({"A"});
  // Reset discards 0.9 of a clock, so the next 0.9 stays under one clock.
  sender_.advance(kClock * 0.9, backend_);
  sender_.reset();
  EXPECT_EQ(sender_.accumulator(), 0.0);
  sender_.advance(kClock * 0.9, backend_);
  EXPECT_EQ(clocks_sent(), 0u);
}

TEST_F(MidiClockSenderTest, SongPositionCountsSixteenthsInFourteenBits) {
  configure({"A"});
  struct Case {
    double quarters;
    Bytes bytes;
  };
  // The value is quarters times 4, truncated and clamped to 0..16383, then sent low seven bits
  // first. For example, 100.75 gives 403, sent as bytes 19 and 3, and 4095.75 gives 16383, the
  // largest value. Negatives and NaN give 0.
  const Case cases[] = {
      {0.0, {0xF2, 0x00, 0x00}},
      {2.3, {0xF2, 0x09, 0x00}},  // 9.2 sixteenths, truncated
      {-1.0, {0xF2, 0x00, 0x00}},
      {32.0, {0xF2, 0x00, 0x01}},    // 128 sixteenths: the high seven bits start
      {100.75, {0xF2, 0x13, 0x03}},  // 403 = 3 * 128 + 19
      {4095.75, {0xF2, 0x7F, 0x7F}},
      {10000.0, {0xF2, 0x7F, 0x7F}},
      {std::numeric_limits<double>::infinity(), {0xF2, 0x7F, 0x7F}},
      {std::numeric_limits<double>::quiet_NaN(), {0xF2, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quarters);
    sender_.song_position(c.quarters, backend_);
    EXPECT_EQ(sent_to("A"), std::vector<Bytes>{c.bytes});
  }

  configure({"A"}, true, /*song_position=*/false);
  // With the song-position flag off, nothing is sent.
  sender_.song_position(4.0, backend_);
  EXPECT_TRUE(backend_.sent().empty());
}

// Blocks of 512 frames at 48 kHz: 120 BPM advances 0.512 clocks per block, then the tempo
// rises to 180 BPM and each block advances 0.768 clocks. The phase carries across the change.
TEST_F(MidiClockSenderTest, ByteStreamAcrossATempoChange) {
  configure({"out-1", "out-2"});
  const double block_seconds = 512.0 / 48000.0;
  // Quarters per block are seconds times BPM / 60, because advance takes quarters, not clocks.
  const double at_120 = block_seconds * 120.0 / 60.0;
  const double at_180 = block_seconds * 180.0 / 60.0;

  // 8 quarters is 32 sixteenths, the low byte 0x20 that leads the expected stream, with continue
  // right after.
  sender_.song_position(8.0, backend_);
  sender_.continue_playback(backend_);
  const double deltas[] = {at_120, at_120, at_120, at_120, at_180, at_180, at_180, at_180, at_180};
  for (const double delta : deltas)
    sender_.advance(delta, backend_);
  sender_.stop(backend_);

  // Clocks after each block: 0.512, 1.024, 1.536, 2.048, then 2.816, 3.584, 4.352, 5.12, 5.888.
  const std::vector<Bytes> per_port = {
      {0xF2, 0x20, 0x00},
      {0xFB},
      {0xF8},  // block 2
      {0xF8},  // block 4
      {0xF8},  // block 6 (block 5, the first at 180 BPM, sends none)
      {0xF8},  // block 7
      {0xF8},  // block 8
      {0xFC},
  };
  std::vector<SentMidiBytes> expected;
  // Each message goes to out-1 and then to out-2 before the next message.
  for (const Bytes& bytes : per_port) {
    expected.push_back({"out-1", bytes});
    expected.push_back({"out-2", bytes});
  }
  EXPECT_EQ(backend_.take_sent(), expected);
  // 5.888 clocks accumulated and 5 were sent, leaving 0.888 of a clock.
  EXPECT_NEAR(sender_.accumulator(), 0.888 * kClock, 1e-12);
}

TEST_F(MidiClockSenderTest, EveryDataByteHasItsHighBitClear) {
  configure({"A"});
  // Steps of 37.3 quarters from -2 run past the 16383-sixteenth limit, so zero, in-range and
  // clamped values are all checked.
  for (double quarters = -2.0; quarters < 5000.0; quarters += 37.3) {
    sender_.song_position(quarters, backend_);
  }
  for (const SentMidiBytes& sent : backend_.sent()) {
    // Each song-position message is a status byte plus two data bytes.
    ASSERT_EQ(sent.bytes.size(), 3u);
    EXPECT_EQ(sent.bytes[1] & 0x80, 0);
    EXPECT_EQ(sent.bytes[2] & 0x80, 0);
  }
}

}  // namespace
}  // namespace daw::midi

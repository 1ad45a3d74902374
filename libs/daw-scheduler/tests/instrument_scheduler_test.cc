/*
 * Drives InstrumentScheduler through the fixture's load and render helpers and checks what lands
 * in each rendered block. It covers offsets against the window start, ordering at equal times and
 * across clip lists, latency and per-event delay sending messages earlier, and the loop-end clamp.
 * It also covers chasing of sounding notes after a seek, byte sanitizing, and the bounded block
 * and output list. The held-note table is read after renders to confirm it counts every start and
 * release scheduled. The last test wraps a run of windows in RealtimeGuard to check that rendering
 * neither allocates nor locks.
 */
#include "daw/scheduler/instrument_scheduler.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "instrument_scheduler_test_support.h"
#include "realtime_guard.h"

namespace daw::scheduler {
namespace {

using test::cc;
using test::ev;
using test::events_of;
using test::kClipA;
using test::kClipB;
using test::kPiano;
using test::note_off_msg;
using test::note_on_msg;
using test::off;
using test::on;
using test::scheduled;
using Events = std::vector<midi::MidiEvent>;

class InstrumentSchedulerTest : public test::SchedulerFixture {};

TEST_F(InstrumentSchedulerTest, StartsEmptyAt120BpmAnd48kHz) {
  EXPECT_EQ(scheduler_.sample_rate(), 48000u);
  EXPECT_EQ(scheduler_.tempo_map(), TempoMap::constant(120.0));
  EXPECT_FALSE(scheduler_.has_schedule(kPiano));
  // An instrument with no schedule has no table at all: held_notes returns null, not an empty
  // table.
  EXPECT_EQ(scheduler_.held_notes(kPiano), nullptr);
  EXPECT_TRUE(render(0, 256).empty());
  EXPECT_TRUE(out_.empty());
}

TEST_F(InstrumentSchedulerTest, NotesReachTheirWindowsAtTheirOffsets) {
  load({on(100, 60), off(300, 60)});
  // The offset is the event time minus the window start: 100 - 0 = 100.
  EXPECT_EQ(render(0, 256), (Events{ev(note_on_msg(60), 100)}));
  ASSERT_EQ(out_.size(), 1u);
  const InstrumentBlock& block = out_[0];
  EXPECT_EQ(block.window_start, 0u);
  EXPECT_EQ(block.runtime_id, kPianoRuntimeId);
  EXPECT_EQ(block.kind, InstrumentBlockKind::Rendered);
  EXPECT_EQ(block.block.frame_count(), 256u);
  EXPECT_EQ(block.block.generation(), kBlockTag);
  EXPECT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), 1u);

  // The release at 300 falls in [256, 512) at offset 300 - 256 = 44, and it empties the held
  // table.
  EXPECT_EQ(render(256, 256), (Events{ev(note_off_msg(60), 44)}));
  EXPECT_EQ(out_[0].window_start, 256u);
  EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
  // Each message goes out once.
  EXPECT_TRUE(render(0, 512).empty());
}

TEST_F(InstrumentSchedulerTest, EqualTimesSendReleasesThenStartsThenTheRest) {
  // All five events are in clip A, and four of them share time 100.
  load({cc(100, 7, 90, kClipA), on(100, 60), on(100, 62), off(100, 60), on(40, 60)});
  // At one time, releases go first, then note starts, then other messages, regardless of their
  // order in the input.
  EXPECT_EQ(render(0, 256), (Events{ev(note_on_msg(60), 40), ev(note_off_msg(60), 100),
                                    ev(note_on_msg(60), 100), ev(note_on_msg(62), 100),
                                    ev(midi::MidiMessage::control_change(0, 7, 90), 100)}));
}

TEST_F(InstrumentSchedulerTest, ListsMergeInEventOrderWithTiesToTheEarlierList) {
  // Events of no clip come before clip lists, clips in order of first appearance.
  load({cc(100, 1, 1, kClipB), cc(100, 2, 2, std::nullopt), on(100, 64, 100, kClipB),
        cc(100, 3, 3, kClipA), on(50, 60, 100, kClipA), cc(20, 4, 4, std::nullopt)});
  // At 100 the start of key 64 leads even though its list ranks later, because event kind ranks
  // before list. The controllers then follow list rank: the no-clip list, then clip B (seen
  // first), then clip A.
  EXPECT_EQ(render(0, 256),
            (Events{ev(midi::MidiMessage::control_change(0, 4, 4), 20), ev(note_on_msg(60), 50),
                    ev(note_on_msg(64), 100), ev(midi::MidiMessage::control_change(0, 2, 2), 100),
                    ev(midi::MidiMessage::control_change(0, 1, 1), 100),
                    ev(midi::MidiMessage::control_change(0, 3, 3), 100)}));
}

TEST_F(InstrumentSchedulerTest, ManyListsMergeLikeOneStableSort) {
  // Enough clips for the window's merge to keep a heap; few distinct times, many ties.
  std::vector<ScheduledEvent> events;
  std::uint32_t seed = 1;
  // A fixed-seed linear congruential step that returns the upper bits, so every run builds the
  // same 600 events.
  const auto next = [&seed] { return seed = seed * 1'103'515'245u + 12'345u, seed >> 16; };
  for (int i = 0; i < 600; ++i) {
    const std::uint32_t roll = next();
    const std::optional<std::string> clip =
        roll % 11 == 0 ? std::nullopt
                       : std::optional<std::string>("clip-" + std::to_string(roll % 11));
    const auto time = static_cast<std::uint64_t>(next() % 8);
    const auto kind =
        std::array{EventKind::NoteOn, EventKind::NoteOff, EventKind::ControlChange}[next() % 3];
    // Velocities start at 1, so no note-on here acts as a release.
    events.push_back(scheduled(time, kind, static_cast<std::uint8_t>(next() % 128),
                               static_cast<std::uint8_t>(1 + next() % 100), clip));
  }
  load(events);
  Events expected;
  // all_events_for gives the instrument's events in the scheduler's merged order. The single
  // window covers times 0 to 7, so it must reproduce that order exactly.
  for (const ScheduleEntry& entry : scheduler_.all_events_for(kPiano)) {
    expected.push_back(ev(entry.message, static_cast<std::uint32_t>(entry.time)));
  }
  ASSERT_EQ(expected.size(), 600u);
  EXPECT_EQ(render(0, 64), expected);
}

TEST_F(InstrumentSchedulerTest, LatencySendsMessagesEarlier) {
  // 480 samples of latency move each message 480 samples earlier: 10000 becomes 9520.
  latencies_ = DelayCompensationTable({{kPianoRuntimeId, 480}});
  load({on(10'000, 60), on(100, 61)});
  // A message due before the latency allows arrives at the first frame rendered.
  EXPECT_EQ(render(0, 256), (Events{ev(note_on_msg(61), 0)}));
  // The window [9216, 9472) ends before 9520.
  EXPECT_TRUE(render(9'216, 256).empty());
  EXPECT_EQ(render(9'472, 256), (Events{ev(note_on_msg(60), 9'520 - 9'472)}));
}

TEST_F(InstrumentSchedulerTest, AnEntryDelayAddsToTheLatency) {
  latencies_ = DelayCompensationTable({{kPianoRuntimeId, 50}});
  ScheduledEvent early = on(1'000, 60);
  // The delay adds to the table's latency: 1000 - 50 - 100 = 850.
  early.delay = 100;
  load({early});
  // The window [512, 768) ends before 850.
  EXPECT_TRUE(render(512, 256).empty());
  EXPECT_EQ(render(768, 256), (Events{ev(note_on_msg(60), 850 - 768)}));
}

TEST_F(InstrumentSchedulerTest, ClampTakesNothingFromTheLoopEndOn) {
  latencies_ = DelayCompensationTable({{kPianoRuntimeId, 480}});
  // With 480 samples of latency, these are due at 47519 and 47520.
  load({on(47'999, 60), on(48'000, 62)});
  clamp_ = true;
  clamp_end_ = 48'000;
  // The window plus the latency reaches past the loop end; the note at it stays.
  EXPECT_EQ(render(47'424, 256), (Events{ev(note_on_msg(60), 47'999 - 480 - 47'424)}));
  // The next window finds nothing before the clamp end either.
  EXPECT_TRUE(render(47'680, 256).empty());
  // Without the clamp it is taken, late, at the first frame.
  clamp_ = false;
  EXPECT_EQ(render(47'680, 256), (Events{ev(note_on_msg(62), 0)}));
}

TEST_F(InstrumentSchedulerTest, AWindowWithoutMessagesGivesNoBlock) {
  load({on(10'000, 60)});
  render(0, 256);
  EXPECT_TRUE(out_.empty());
  // A zero-frame window yields no block, even though the note at 10000 is still pending.
  render(0, 0);
  EXPECT_TRUE(out_.empty());
  // An empty instrument list renders nothing either.
  instruments_.clear();
  render(9'900, 256);
  EXPECT_TRUE(out_.empty());
}

TEST_F(InstrumentSchedulerTest, AFullOutputListLeavesTheRestForTheNextWindowStartingWithThem) {
  std::vector<ScheduledEvent> events;
  instruments_.clear();
  for (int i = 0; i < 3; ++i) {
    const std::string name = "inst-" + std::to_string(i);
    events.push_back(on(0, static_cast<std::uint8_t>(60 + i), 100, kClipA, name));
    events.push_back(off(300, static_cast<std::uint8_t>(60 + i), kClipA, name));
    instruments_.push_back({name, static_cast<std::uint64_t>(100 + i)});
  }
  load(events);
  // Room for two blocks per window, one fewer than the three instruments with messages.
  out_ = InstrumentBlockList(2);
  const auto blocks = [&] {
    std::vector<std::pair<std::uint64_t, Events>> seen;
    for (const InstrumentBlock& block : out_.blocks()) {
      seen.emplace_back(block.runtime_id, events_of(block.block));
    }
    return seen;
  };
  using Seen = std::vector<std::pair<std::uint64_t, Events>>;

  render(0, 256);
  // inst-2 (runtime 102) finds no room and is carried to the next window.
  EXPECT_EQ(blocks(), (Seen{{100, {ev(note_on_msg(60), 0)}}, {101, {ev(note_on_msg(61), 0)}}}));
  // The third instrument goes first and gets its note late, at the first frame.
  render(256, 256);
  EXPECT_EQ(blocks(), (Seen{{102, {ev(note_on_msg(62), 0), ev(note_off_msg(62), 44)}},
                            {100, {ev(note_off_msg(60), 44)}}}));
  render(512, 256);
  // inst-1's release at 300 missed the second window, which 102 and 100 filled. It now leads the
  // third window and arrives late, at offset 0.
  EXPECT_EQ(blocks(), (Seen{{101, {ev(note_off_msg(61), 0)}}}));
}

TEST_F(InstrumentSchedulerTest, LoadDoesNotResendHeldNotesButASeekDoes) {
  // A note from quarter 6 to quarter 10, loaded and sought at quarter 8.
  load({on(6 * 24'000, 60, 77), off(10 * 24'000, 60)}, 8.0);
  // Loading at quarter 8 (sample 192000) places the cursor there without queuing the note that
  // sounds across it.
  EXPECT_TRUE(render(8 * 24'000, 256).empty());
  EXPECT_TRUE(scheduler_.pending(kPiano).empty());

  // seek_quarters queues the sounding note again, keeping its velocity of 77.
  scheduler_.seek_quarters(8.0);
  EXPECT_EQ(scheduler_.pending(kPiano).size(), 1u);
  EXPECT_EQ(render(8 * 24'000, 256), (Events{ev(note_on_msg(60, 77), 0)}));
  EXPECT_TRUE(scheduler_.pending(kPiano).empty());
  EXPECT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), 1u);
}

TEST_F(InstrumentSchedulerTest, ChasedNotesComeFirstInTheirBlock) {
  load({on(0, 60, 90), on(10, 60, 40), on(20, 64, 50, kClipA, kPiano, 2), on(1'030, 72)});
  // Notes sounding at 1000 are key 60 twice (velocities 90 and 40) and key 64 on channel 2. Key 72
  // is due at 1030, offset 30.
  scheduler_.seek_samples(1'000, false);
  // A key struck twice is re-sent twice, with its own velocities, ahead of what is due.
  EXPECT_EQ(render(1'000, 256), (Events{ev(note_on_msg(60, 40), 0), ev(note_on_msg(60, 90), 0),
                                        ev(note_on_msg(64, 50, 2), 0), ev(note_on_msg(72), 30)}));
  // Both re-sent strikes are counted as holds.
  EXPECT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), 2u);
}

TEST_F(InstrumentSchedulerTest, ChasingWorksPerClip) {
  // Clip B's release does not end clip A's note; the list of no clip is chased too.
  load({on(0, 60, 90, kClipA), off(100, 60, kClipB), on(5, 61, 80, std::nullopt)});
  scheduler_.seek_samples(200, false);
  // The no-clip list's note comes before clip A's, following the same list rank as the merge.
  EXPECT_EQ(render(200, 64), (Events{ev(note_on_msg(61, 80), 0), ev(note_on_msg(60, 90), 0)}));
}

TEST_F(InstrumentSchedulerTest, AResetOnlySeekQueuesNothingAndForgetsHeldNotes) {
  load({on(0, 60), off(5'000, 60)});
  render(0, 256);
  ASSERT_FALSE(scheduler_.held_notes(kPiano)->empty());
  // With reset set, the held table is cleared without any release being sent, and no chased note
  // is queued.
  scheduler_.seek_samples(1'000, true);
  EXPECT_TRUE(scheduler_.pending(kPiano).empty());
  EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
  EXPECT_TRUE(render(1'000, 256).empty());
}

TEST_F(InstrumentSchedulerTest, ANoteOnOfVelocityZeroReleases) {
  load({on(0, 60), on(100, 60, 0)});
  render(0, 256);
  EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
  // With nothing held, a seek past the release finds nothing to chase.
  scheduler_.seek_samples(200, false);
  EXPECT_TRUE(scheduler_.pending(kPiano).empty());
}

TEST_F(InstrumentSchedulerTest, SeekingInQuartersFollowsTheLoadedTempoAndRate) {
  // At 60 bpm and 44100 Hz, quarter 2 is sample 88200.
  const std::vector<ScheduledEvent> events = {on(88'199, 60), on(88'200, 62)};
  // The tempo and sample rate passed here replace the fixture's 120 bpm and 48000 Hz.
  scheduler_.load_schedule(events, 2.0, TempoMap::constant(60.0), 44'100);
  EXPECT_EQ(scheduler_.sample_rate(), 44'100u);
  // Loading placed the cursor at 88200, so the note at 88199 is neither sent late nor chased.
  EXPECT_EQ(render(88'200, 64), (Events{ev(note_on_msg(62), 0)}));
  scheduler_.seek_quarters(2.0);
  // After the seek, the note from 88199, still sounding, is chased ahead of 62.
  EXPECT_EQ(render(88'200, 64), (Events{ev(note_on_msg(60), 0), ev(note_on_msg(62), 0)}));
}

TEST_F(InstrumentSchedulerTest, AFullBlockKeepsWhatItsPolicyChoosesButEveryMessageIsCounted) {
  std::vector<ScheduledEvent> events;
  for (int i = 0; i < 5'000; ++i) {
    // 5000 note-ons at successive samples. Channels wrap every 16 × 128 notes, so some keys
    // repeat, which is why the check below sums counts instead of using size().
    events.push_back(on(static_cast<std::uint64_t>(i), static_cast<std::uint8_t>(i % 128), 100,
                        kClipA, kPiano, static_cast<std::uint8_t>((i / 128) % 16)));
  }
  load(events);
  // The block stops at its capacity, yet the held table counts all 5000 starts.
  EXPECT_EQ(render(0, 8'192).size(), kInstrumentBlockCapacity);
  std::uint64_t held = 0;
  scheduler_.held_notes(kPiano)->for_each([&](NoteKey, std::uint32_t count) { held += count; });
  EXPECT_EQ(held, 5'000u);
}

TEST_F(InstrumentSchedulerTest, OnlyInstrumentEventsWithSanitizedBytesAreSent) {
  ScheduledEvent to_port = on(10, 50);
  to_port.target = EventTarget::Port{"midi-track", std::nullopt, 0};
  ScheduledEvent unknown = on(10, 51);
  // An unknown kind value is dropped, as is the port-targeted event.
  unknown.kind = static_cast<EventKind>(9);
  // Key 200 comes out as 200 & 0x7F = 72, velocity 255 as 127, and channel 0x13 as 3.
  load({to_port, unknown, scheduled(20, EventKind::NoteOn, 200, 255, kClipA, kPiano, 0x13),
        scheduled(30, EventKind::PitchBend, 255, 255), scheduled(40, EventKind::PitchBend, 0, 32),
        scheduled(50, EventKind::ChannelAftertouch, 130, 0)});
  // Pitch bend (0, 32) comes out as 32 × 256 = 8192, and (255, 255) as 16383, the 14-bit top.
  // Aftertouch keeps 130 & 0x7F = 2.
  EXPECT_EQ(render(0, 256), (Events{ev(note_on_msg(72, 127, 3), 20),
                                    ev(midi::MidiMessage::pitch_bend(0, 16383), 30),
                                    ev(midi::MidiMessage::pitch_bend(0, 8192), 40),
                                    ev(midi::MidiMessage::channel_pressure(0, 2), 50)}));
}

TEST_F(InstrumentSchedulerTest, ANoteEndingWhereItStartsEndsOneSampleLater) {
  load({on(100, 60), off(100, 60), on(300, 62), off(300, 62)});
  // A release at the same sample as its start is moved one sample later, to 101.
  EXPECT_EQ(render(0, 256), (Events{ev(note_on_msg(60), 100), ev(note_off_msg(60), 101)}));
  EXPECT_EQ(render(256, 44), (Events{}));
  // After the empty window [256, 300), one-frame windows show 62 starting at 300 and ending at
  // 301.
  EXPECT_EQ(render(300, 1), (Events{ev(note_on_msg(62), 0)}));
  EXPECT_EQ(render(301, 1), (Events{ev(note_off_msg(62), 0)}));
  EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
}

TEST_F(InstrumentSchedulerTest, ANoteEndingBeforeItStartsEndsOneSampleAfterItsStart) {
  load({on(300, 62), off(200, 62)});
  EXPECT_EQ(render(0, 300), (Events{}));
  // The release at 200 precedes the note's start at 300, so it is placed one sample after the
  // start, at 301.
  EXPECT_EQ(render(300, 256), (Events{ev(note_on_msg(62), 0), ev(note_off_msg(62), 1)}));
  EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
}

TEST_F(InstrumentSchedulerTest, RenderInstrumentFillsAGivenBlock) {
  load({on(100, 60)});
  midi::MidiEventBlock block;  // no room: it gets the full room
  // Returns false for an unknown instrument and for the window [256, 512), which has nothing in
  // it.
  EXPECT_FALSE(scheduler_.render_instrument("other", 0, 256, 0, 1, false, 0, block));
  EXPECT_FALSE(scheduler_.render_instrument(kPiano, 256, 256, 0, 1, false, 0, block));
  // The fifth argument becomes the block's generation.
  ASSERT_TRUE(scheduler_.render_instrument(kPiano, 0, 256, 0, 9, false, 0, block));
  EXPECT_EQ(block.capacity(), kInstrumentBlockCapacity);
  EXPECT_EQ(block.generation(), 9u);
  EXPECT_EQ(events_of(block), (Events{ev(note_on_msg(60), 100)}));
}

TEST_F(InstrumentSchedulerTest, RenderingAllocatesAndLocksNothing) {
  std::vector<ScheduledEvent> events;
  instruments_.clear();
  std::unordered_map<std::uint64_t, std::uint32_t> latency;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "inst-" + std::to_string(i);
    for (int n = 0; n < 400; ++n) {
      const auto key = static_cast<std::uint8_t>(40 + n % 40);
      const std::string clip = "clip-" + std::to_string(n % 8);
      // Starts spread over [0, 9000) with releases 500 samples later, so notes are sounding at the
      // 4000 seek and keep falling due across the rendered range.
      const auto start = static_cast<std::uint64_t>(n * 37 % 9'000);
      events.push_back(on(start, key, 90, clip, name));
      events.push_back(off(start + 500, key, clip, name));
      events.push_back(cc(start, 7, static_cast<std::uint8_t>(n), std::nullopt, name));
    }
    instruments_.push_back({name, static_cast<std::uint64_t>(i)});
    // Per-instrument latencies run from 0 to 700 samples.
    latency[static_cast<std::uint64_t>(i)] = static_cast<std::uint32_t>(i * 100);
  }
  latencies_ = DelayCompensationTable(latency);
  load(events);
  scheduler_.seek_samples(4'000, false);
  // Five blocks for eight instruments, so instruments are carried over between windows as well.
  out_ = InstrumentBlockList(5);

  std::size_t delivered = 0;
  std::size_t violations = 0;
  {
    // Only the render loop runs inside the guard; the setup above may allocate freely.
    korvanel::testing::RealtimeGuard guard;
    for (std::uint64_t start = 4'000; start < 12'000; start += 256) {
      out_.clear();
      // The clamp ends at 10000 while the windows run on to 12000.
      scheduler_.render_window(start, 256, instruments_, 1, latencies_, true, 10'000, out_);
      for (const InstrumentBlock& block : out_.blocks())
        delivered += block.block.size();
    }
    violations = guard.violations();
  }
  EXPECT_EQ(violations, 0u);
  // A floor on delivered messages shows the windows did real work, not an early return.
  EXPECT_GT(delivered, 1'000u);
}

}  // namespace
}  // namespace daw::scheduler

/*
 * Tests MidiEventBlock::merge. A merge widens the held block's window to the union of both
 * windows, shifts each side's offsets into it, keeps the larger generation and moves the other
 * block's events in. The other block is left empty but keeps its capacity. Fixed cases pin down
 * the window arithmetic, the 32-bit length limit, empty blocks on either side and the outcome
 * counts for full blocks. A randomized test checks each merge against merge_by_insertion, which
 * builds the same result by inserting the other block's events one at a time through
 * insert_sorted. Guarded scopes check that merges record no realtime violations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "daw/midi/midi_event_block.h"
#include "midi_block_test_support.h"
#include "realtime_guard.h"

namespace daw::midi {
namespace {

using test::block_of;
using test::cc;
using test::events_of;
using test::note_off;
using test::note_on;
using Error = MidiEventBlockError;

// Moves an event later by `by` frames. Callers pass the distance from a window start to the
// union's start, and that distance is below the merged frame count.
MidiEvent shifted(MidiEvent event, std::uint64_t by) {
  event.frame_offset += static_cast<std::uint32_t>(by);
  return event;
}

// Held covers [900, 1156) and arrived covers [1000, 1256), so the union is [900, 1256), 356
// frames. Arrived's events move by 100, to 100 and 355, and interleave with held's by offset.
TEST(MidiBlockMerge, WindowBecomesTheUnionAndEachSideShiftsIntoIt) {
  MidiEventBlock held = block_of(8, 900, 256, {note_on(0, 1), note_off(255, 1)}, 4);
  MidiEventBlock arrived = block_of(8, 1000, 256, {note_on(0, 2), note_off(255, 2)}, 6);
  EXPECT_EQ(held.merge(arrived).value(), (MidiMergeSummary{2, 0, 0}));
  EXPECT_EQ(held.window_start(), 900u);
  EXPECT_EQ(held.frame_count(), 356u);
  // The merged generation is the larger of 4 and 6.
  EXPECT_EQ(held.generation(), 6u);
  EXPECT_EQ(events_of(held),
            (std::vector{note_on(0, 1), note_on(100, 2), note_off(255, 1), note_off(355, 2)}));
  // Merging drains the source block but leaves its capacity of 8 in place.
  EXPECT_TRUE(arrived.empty());
  EXPECT_EQ(arrived.capacity(), 8u);

  // The other way round the held events are the ones that move.
  MidiEventBlock later = block_of(8, 1000, 256, {note_on(0, 1)});
  // The arrived window [900, 910) starts first, so the union is again [900, 1256) and held's note
  // moves from 0 to 100.
  MidiEventBlock earlier = block_of(8, 900, 10, {note_on(0, 2)});
  ASSERT_TRUE(later.merge(earlier));
  EXPECT_EQ(later.window_start(), 900u);
  EXPECT_EQ(later.frame_count(), 356u);
  EXPECT_EQ(events_of(later), (std::vector{note_on(0, 2), note_on(100, 1)}));
}

TEST(MidiBlockMerge, MergedWindowLengthIsLimitedTo32Bits) {
  constexpr std::uint64_t kLongest = std::numeric_limits<std::uint32_t>::max();
  MidiEventBlock held = block_of(4, 0, 1, {note_on(0, 1)}, 1);
  // Held spans [0, 1) and far starts at 2^32 - 1, so the union needs 2^32 frames, one more than a
  // 32-bit frame count holds.
  MidiEventBlock far = block_of(4, kLongest, 1, {note_off(0, 1)}, 2);
  const auto failed = held.merge(far);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error(Error::MergedWindowTooLarge{}));
  // A failed merge changes neither block: held keeps its events, length and generation, and far
  // keeps its event.
  EXPECT_EQ(events_of(held), std::vector{note_on(0, 1)});
  EXPECT_EQ(held.frame_count(), 1u);
  EXPECT_EQ(held.generation(), 1u);
  EXPECT_EQ(events_of(far), std::vector{note_off(0, 1)});

  // One frame less fits, and its last offset is the largest a block can hold.
  MidiEventBlock just_fits = block_of(4, kLongest - 1, 1, {note_off(0, 1)});
  ASSERT_TRUE(held.merge(just_fits));
  // The union [0, 2^32 - 1) is exactly the 32-bit maximum, and the arrived note lands at offset
  // 2^32 - 2.
  EXPECT_EQ(held.frame_count(), kLongest);
  EXPECT_EQ(events_of(held), (std::vector{note_on(0, 1), note_off(kLongest - 1, 1)}));
}

TEST(MidiBlockMerge, EmptyBlockAdoptsTheOtherWindowAndTheLargerGeneration) {
  struct Case {
    std::uint64_t held_generation;
    std::uint64_t other_generation;
  };
  for (const Case& c : {Case{5, 2}, Case{2, 5}}) {
    // An empty held block's own window [0, 1) is ignored, so the result takes arrived's window
    // unchanged rather than a union reaching back to frame 0. The generation is still the larger
    // of the two, 5 in both orders.
    MidiEventBlock held = block_of(8, 0, 1, {}, c.held_generation);
    MidiEventBlock arrived =
        block_of(8, 48000, 256, {note_on(7, 1), note_off(9, 1)}, c.other_generation);
    EXPECT_EQ(held.merge(arrived).value(), (MidiMergeSummary{2, 0, 0}));
    EXPECT_EQ(held.window_start(), 48000u);
    EXPECT_EQ(held.frame_count(), 256u);
    EXPECT_EQ(held.generation(), 5u);
    EXPECT_EQ(events_of(held), (std::vector{note_on(7, 1), note_off(9, 1)}));
  }
}

TEST(MidiBlockMerge, EmptyArrivalStillWidensTheWindow) {
  MidiEventBlock held = block_of(8, 100, 10, {note_on(1, 1)});
  // An empty arrival contributes only its window [50, 60) and its generation. The union is [50,
  // 110), 60 frames, held's note moves from 1 to 51, and the summary is all zeros.
  MidiEventBlock arrived = block_of(8, 50, 10, {}, 3);
  EXPECT_EQ(held.merge(arrived).value(), (MidiMergeSummary{}));
  EXPECT_EQ(held.window_start(), 50u);
  EXPECT_EQ(held.frame_count(), 60u);
  EXPECT_EQ(held.generation(), 3u);
  EXPECT_EQ(events_of(held), std::vector{note_on(51, 1)});
}

TEST(MidiBlockMerge, FullBlockCountsEachArrivalOutcome) {
  MidiEventBlock held = block_of(4, 0, 8, {note_on(0, 1), cc(1, 64), note_on(2, 2), note_on(3, 3)});
  MidiEventBlock arrived =
      block_of(4, 0, 8, {note_off(0, 4), cc(0, 64, 127), note_on(1, 5), cc(1, 123)});
  // Capacity 4, both sides full, arrivals taken in order. note_off(0,4) displaces note_on(3,3),
  // and cc 64 at 0 displaces note_on(2,2). note_on(1,5) is dropped because nothing ranks below a
  // note-on, and cc 123 displaces note_on(0,1). That gives three replacements and one drop; each
  // newcomer lands after equal offsets.
  EXPECT_EQ(held.merge(arrived).value(), (MidiMergeSummary{0, 3, 1}));
  EXPECT_EQ(events_of(held), (std::vector{note_off(0, 4), cc(0, 64, 127), cc(1, 64), cc(1, 123)}));
}

TEST(MidiBlockMergeDeathTest, BlockCannotMergeIntoItself) {
  MidiEventBlock block = block_of(4, 0, 8, {note_on(0, 1)});
  // A self-merge ends the process with a fixed message instead of returning an error value.
  EXPECT_DEATH((void)block.merge(block), "MidiEventBlock::merge: a block cannot merge into itself");
}

TEST(MidiBlockMerge, MergeIsRealtimeSafe) {
  const MidiEventBlock full = block_of(
      6, 0, 64,
      {note_on(0, 1), cc(3, 64), note_on(9, 2), note_on(9, 3), note_off(20, 1), note_on(40, 4)});
  const MidiEventBlock arrival = block_of(
      6, 10, 64,
      {note_off(0, 2), cc(1, 64), note_on(2, 5), note_off(5, 3), cc(6, 120), note_off(7, 4)});
  // The copies are made before the guard exists, so only the two merges run under it.
  MidiEventBlock held = full;
  MidiEventBlock arrived = arrival;
  // roomy is empty with 16 slots, so it adopts small's window and both events without displacing
  // anything.
  MidiEventBlock roomy = MidiEventBlock::with_capacity(16);
  MidiEventBlock small = block_of(4, 30, 8, {note_on(1, 9), note_off(3, 9)});
  korvanel::testing::RealtimeGuard guard;
  // The arrival's start of 10 lies inside held's [0, 64), so its events shift by 10 into the union
  // [0, 74). Five of its six events displace held events and one is dropped.
  const auto evicting = held.merge(arrived);
  const auto with_room = roomy.merge(small);
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(evicting.value(), (MidiMergeSummary{0, 5, 1}));
  EXPECT_EQ(with_room.value(), (MidiMergeSummary{2, 0, 0}));
}

// The literal definition: shift, then insert the other block's events one by one.
struct LiteralMerge {
  MidiEventBlock block;
  MidiMergeSummary summary;
  // Counts replacements whose displaced event reports priority 2. Only the randomized test reads
  // it, to show such replacements occur.
  std::size_t pedals_displaced = 0;
};

// Builds the expected merge step by step. It forms the union window (ignoring held's window when
// held is empty), shifts held's events into it and takes the larger generation. It then inserts
// each arrived event in order through insert_sorted and tallies every outcome.
LiteralMerge merge_by_insertion(const MidiEventBlock& self, const MidiEventBlock& other) {
  std::uint64_t start = other.window_start();
  std::uint64_t end = start + other.frame_count();
  // An empty held block adds nothing to the union, matching merge's adoption of the other block's
  // window.
  if (!self.empty()) {
    start = std::min(start, self.window_start());
    end = std::max(end, self.window_start() + self.frame_count());
  }
  std::vector<MidiEvent> own;
  // from_events takes the vector's capacity as the block's, so reserving held's capacity gives the
  // expected block held's room; the caller asserts this.
  own.reserve(self.capacity());
  for (const MidiEvent& event : self.events())
    own.push_back(shifted(event, self.window_start() - start));
  LiteralMerge result{
      MidiEventBlock::from_events(start, static_cast<std::uint32_t>(end - start), std::move(own),
                                  std::max(self.generation(), other.generation())),
      {}};
  for (const MidiEvent& event : other.events()) {
    const MidiInsertOutcome outcome =
        result.block.insert_sorted(shifted(event, other.window_start() - start)).value();
    if (outcome.is<MidiInsertOutcome::Inserted>()) ++result.summary.inserted;
    if (const auto* replaced = std::get_if<MidiInsertOutcome::Replaced>(&outcome.value)) {
      ++result.summary.replaced;
      result.pedals_displaced += replaced->displaced.priority() == 2;
    }
    if (outcome.is<MidiInsertOutcome::Dropped>()) ++result.summary.dropped;
  }
  return result;
}

// Messages of every priority, note-ons weighted up so that blocks fill with priority 0.
MidiMessage random_message(std::mt19937& rng, unsigned serial) {
  // Channel and data byte come from the serial, so successive events differ and stay within 4 and
  // 7 bits.
  const auto channel = static_cast<std::uint8_t>(serial % 16);
  const auto tag = static_cast<std::uint8_t>(serial % 128);
  // There are twelve equally likely picks. Picks 9 to 11 fall to the default, so a velocity-100
  // note-on comes up a quarter of the time, and controller 64 takes two picks.
  switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
    case 0:
      // Velocity 0 makes this note-on count as a release.
      return MidiMessage::note_on(channel, tag, 0);
    case 1:
      return MidiMessage::note_off(channel, tag, 0);
    case 2:
    case 3:
      return MidiMessage::control_change(channel, 64, tag);
    case 4:
      return MidiMessage::control_change(channel, 120, tag);
    case 5:
      return MidiMessage::control_change(channel, 123, tag);
    case 6:
      return MidiMessage::control_change(channel, 7, tag);
    case 7:
      return MidiMessage::pitch_bend(channel, tag);
    case 8:
      return MidiMessage::program_change(channel, tag);
    default:
      return MidiMessage::note_on(channel, tag, 100);
  }
}

MidiEventBlock random_block(std::mt19937& rng, unsigned& serial) {
  const auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  // count never exceeds capacity, so block_of fills without growing and the block keeps exactly
  // the drawn capacity. Capacity 0 yields blocks that drop everything.
  const auto capacity = static_cast<std::size_t>(pick(0, 12));
  const auto count = static_cast<std::size_t>(pick(0, static_cast<int>(capacity)));
  const auto frames = static_cast<std::uint32_t>(pick(1, 20));
  std::vector<std::uint32_t> offsets(count);
  for (auto& offset : offsets)
    offset = static_cast<std::uint32_t>(pick(0, static_cast<int>(frames) - 1));
  std::sort(offsets.begin(), offsets.end());
  std::vector<MidiEvent> events;
  for (const std::uint32_t offset : offsets)
    events.push_back({random_message(rng, serial++), offset});
  // Starts of 0 to 30 with lengths up to 20 give windows that overlap, touch or lie apart, all far
  // below the 32-bit limit. Generations of 0 to 3 give ties and both orders.
  return block_of(capacity, static_cast<std::uint64_t>(pick(0, 30)), frames, events,
                  static_cast<std::uint64_t>(pick(0, 3)));
}

TEST(MidiBlockMerge, MatchesInsertingEachEventInOrder) {
  std::mt19937 rng(20240611);
  unsigned serial = 0;
  MidiMergeSummary seen;
  std::size_t pedals_displaced = 0;
  // Each round uses fresh blocks, while serial keeps counting so events stay distinct across
  // rounds.
  for (int round = 0; round < 40000; ++round) {
    MidiEventBlock held = random_block(rng, serial);
    MidiEventBlock arrived = random_block(rng, serial);
    const LiteralMerge expected = merge_by_insertion(held, arrived);
    // Without equal capacity, the reference would evict under a different room than the real
    // merge.
    ASSERT_EQ(expected.block.capacity(), held.capacity());

    // On failure, the trace prints both input blocks of the round.
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " held " << ::testing::PrintToString(events_of(held))
                 << " arrived " << ::testing::PrintToString(events_of(arrived)));
    const MidiMergeSummary summary = held.merge(arrived).value();
    ASSERT_EQ(summary, expected.summary);
    ASSERT_EQ(events_of(held), events_of(expected.block));
    ASSERT_EQ(held.window_start(), expected.block.window_start());
    ASSERT_EQ(held.frame_count(), expected.block.frame_count());
    ASSERT_EQ(held.generation(), expected.block.generation());
    ASSERT_EQ(held.capacity(), expected.block.capacity());
    // Merge must drain the arrived block even when some of its events were dropped.
    ASSERT_TRUE(arrived.empty());
    seen.inserted += summary.inserted;
    seen.replaced += summary.replaced;
    seen.dropped += summary.dropped;
    pedals_displaced += expected.pedals_displaced;
  }
  // The cases reach every outcome often, not only the roomy path.
  EXPECT_GT(seen.replaced, 10000u);
  // These thresholds show that the random blocks fill often, so the comparison covers replacement,
  // dropping and displacement of priority-2 events.
  EXPECT_GT(seen.dropped, 10000u);
  EXPECT_GT(pedals_displaced, 1000u);
}

}  // namespace
}  // namespace daw::midi

/*
 * Tests MidiEventBlock on its own: events sorted by frame offset inside a window [window_start,
 * window_start + frame_count), with a capacity and a generation. The cases cover construction,
 * validate_window's error order and texts, and the aborts on broken invariants. They also cover
 * where insert_sorted places events and how it replaces or drops by priority when full, and how
 * retain_from trims by absolute position. Guarded scopes check that copy-assignment, insert_sorted
 * and retain_from record no realtime violations.
 */
#include "daw/midi/midi_event_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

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
using Outcome = MidiInsertOutcome;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(MidiEventBlock, StartsEmptyWithTheRequestedRoom) {
  const MidiEventBlock block = MidiEventBlock::with_capacity(4096);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(block.capacity(), 4096u);
  EXPECT_EQ(block.window_start(), 0u);
  // A fresh block's window is one frame starting at 0, because a zero frame count is rejected
  // elsewhere.
  EXPECT_EQ(block.frame_count(), 1u);
  EXPECT_EQ(block.generation(), 0u);
}

TEST(MidiEventBlock, FromEventsTakesTheListAndItsCapacity) {
  std::vector<MidiEvent> events;
  events.reserve(8);
  events.push_back(note_on(0, 60));
  events.push_back(note_off(255, 60));
  const std::vector<MidiEvent> expected = events;
  const MidiEventBlock block = MidiEventBlock::from_events(1000, 256, std::move(events), 7);
  EXPECT_EQ(events_of(block), expected);
  // Capacity follows the moved vector's reserve of 8, not its size of 2.
  EXPECT_EQ(block.capacity(), 8u);
  EXPECT_EQ(block.window_start(), 1000u);
  EXPECT_EQ(block.frame_count(), 256u);
  EXPECT_EQ(block.generation(), 7u);
}

TEST(MidiEventBlock, SetWindowKeepsEventsAndGeneration) {
  MidiEventBlock block = block_of(4, 0, 10, {note_on(9, 60)}, 5);
  // Moving the window keeps each event's offset, and offset 9 still fits in 10 frames.
  block.set_window(48000, 10);
  EXPECT_EQ(block.window_start(), 48000u);
  EXPECT_EQ(block.frame_count(), 10u);
  EXPECT_EQ(block.generation(), 5u);
  EXPECT_EQ(events_of(block), std::vector{note_on(9, 60)});
}

TEST(MidiEventBlock, WindowValidationReportsTheFirstFailureInOrder) {
  struct Case {
    const char* name;
    std::uint64_t start;
    std::uint32_t frames;
    std::vector<MidiEvent> events;
    Error error;
    const char* text;
  };
  // The checks run in a fixed order. A zero frame count comes first, even where kMaxU64 would also
  // overflow, then a window end past 64 bits. Events are then checked one by one, each failing
  // either for an offset at or beyond frame_count or for being earlier than its predecessor.
  const Case cases[] = {
      {"zero frames before anything else",
       kMaxU64,
       0,
       {note_on(5, 1)},
       Error::ZeroFrameCount{},
       "ZeroFrameCount"},
      {"end overflows", kMaxU64, 1, {}, Error::WindowEndOverflow{}, "WindowEndOverflow"},
      {"offset equal to frames",
       0,
       8,
       {note_on(2, 1), note_on(8, 2)},
       Error::EventOutsideWindow{8, 8},
       "EventOutsideWindow { frame_offset: 8, frame_count: 8 }"},
      {"earlier than the previous",
       0,
       8,
       {note_on(5, 1), note_on(4, 2), note_on(9, 3)},
       Error::EventOrder{5, 4},
       "EventOrder { previous: 5, incoming: 4 }"},
      {"first failing event wins",
       0,
       8,
       {note_on(9, 1), note_on(4, 2)},
       Error::EventOutsideWindow{9, 8},
       "EventOutsideWindow { frame_offset: 9, frame_count: 8 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = MidiEventBlock::validate_window(c.start, c.frames, c.events);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(to_string(result.error()), c.text);
  }
  // kMaxU64 - 1 plus one frame ends exactly at kMaxU64, which is accepted, and equal offsets are
  // not an order violation.
  EXPECT_TRUE(MidiEventBlock::validate_window(kMaxU64 - 1, 1, std::vector{note_on(0, 1)}));
  EXPECT_TRUE(MidiEventBlock::validate_window(0, 8, std::vector{note_on(3, 1), note_on(3, 2)}));
  EXPECT_EQ(to_string(Error::EventOffsetOverflow{}), "EventOffsetOverflow");
  EXPECT_EQ(to_string(Error::MergedWindowTooLarge{}), "MergedWindowTooLarge");
}

TEST(MidiEventBlockDeathTest, BrokenInvariantsStopWithFixedTexts) {
  // push_in_order, set_window and from_events abort with fixed messages instead of returning
  // errors.
  EXPECT_DEATH(block_of(4, 0, 10, {note_on(5, 1), note_on(4, 2)}),
               "MidiEventBlock::push_in_order: event order violated");
  EXPECT_DEATH(block_of(4, 0, 10, {note_on(10, 1)}),
               "MidiEventBlock::push_in_order: frame offset outside block");
  // Shrinking to 9 frames would leave the event at offset 9 outside the window.
  EXPECT_DEATH(block_of(4, 0, 10, {note_on(9, 1)}).set_window(0, 9),
               "MidiEventBlock::set_window received invalid input");
  EXPECT_DEATH((void)MidiEventBlock::from_events(0, 0, {}, 0),
               "MidiEventBlock::from_events received invalid input");
}

TEST(MidiEventBlock, PushInOrderGrowsTheCapacityWhenFull) {
  // push_in_order grows past the requested capacity of 1 rather than refusing, unlike
  // insert_sorted.
  MidiEventBlock block = block_of(1, 0, 10, {note_on(1, 1), note_on(1, 2), note_on(2, 3)});
  EXPECT_EQ(block.size(), 3u);
  EXPECT_GE(block.capacity(), 3u);
}

TEST(MidiEventBlock, InsertSortedKeepsArrivalOrderOnEqualOffsets) {
  MidiEventBlock block = block_of(8, 0, 16, {});
  // Equal offsets go after the events already there, so arrival order survives, and offset 3 goes
  // in front.
  for (const MidiEvent& event : {note_on(5, 1), note_on(5, 2), note_on(5, 3), note_on(3, 4)}) {
    ASSERT_EQ(block.insert_sorted(event).value(), Outcome(Outcome::Inserted{}));
  }
  EXPECT_EQ(events_of(block),
            (std::vector{note_on(3, 4), note_on(5, 1), note_on(5, 2), note_on(5, 3)}));
}

TEST(MidiEventBlock, InsertSortedOutsideTheWindowChangesNothing) {
  MidiEventBlock block = block_of(4, 0, 16, {note_on(2, 1)});
  const auto result = block.insert_sorted(note_off(16, 1));
  ASSERT_FALSE(result);
  // Offset 16 equals the 16-frame length, so it is outside. The error carries both numbers and the
  // block is untouched.
  EXPECT_EQ(result.error(), Error(Error::EventOutsideWindow{16, 16}));
  EXPECT_EQ(events_of(block), std::vector{note_on(2, 1)});
}

// Full blocks of capacity 3: which event gives way, and where the newcomer lands.
TEST(MidiEventBlock, FullBlockGivesWayByPriorityNearestTheEnd) {
  struct Case {
    const char* name;
    std::vector<MidiEvent> held;
    MidiEvent incoming;
    Outcome outcome;
    std::vector<MidiEvent> after;
  };
  // The newcomer replaces the last event, nearest the end, of the lowest priority below its own,
  // then lands after any equal offsets. With nothing below it, it is dropped, and the outcome
  // carries it together with the capacity. These cases rank note-ons lowest, then controller 64,
  // then releases: note-off, velocity-0 note-on, and controllers 120 and 123.
  const Case cases[] = {
      {"note-on refused by note-ons",
       {note_on(1, 1), note_on(2, 2), note_on(3, 3)},
       note_on(0, 4),
       Outcome::Dropped{note_on(0, 4), 3},
       {note_on(1, 1), note_on(2, 2), note_on(3, 3)}},
      {"note-off displaces the last note-on",
       {note_on(1, 1), note_on(2, 2), note_on(3, 3)},
       note_off(0, 4),
       Outcome::Replaced{note_on(3, 3)},
       {note_off(0, 4), note_on(1, 1), note_on(2, 2)}},
      {"note-offs refuse the pedal",
       {note_off(1, 1), note_off(2, 2), note_off(3, 3)},
       cc(2, 64, 127),
       Outcome::Dropped{cc(2, 64, 127), 3},
       {note_off(1, 1), note_off(2, 2), note_off(3, 3)}},
      {"note-offs refuse a note-off",
       {note_off(1, 1), note_off(2, 2), note_off(3, 3)},
       note_off(9, 4),
       Outcome::Dropped{note_off(9, 4), 3},
       {note_off(1, 1), note_off(2, 2), note_off(3, 3)}},
      {"note-off passes over the pedal to the last note-on",
       {note_on(1, 1), note_on(2, 2), cc(3, 64, 127)},
       note_off(9, 1),
       Outcome::Replaced{note_on(2, 2)},
       {note_on(1, 1), cc(3, 64, 127), note_off(9, 1)}},
      {"pedal displaces the last note-on",
       {note_on(1, 1), cc(2, 64, 127), note_on(3, 2)},
       cc(2, 64, 0),
       Outcome::Replaced{note_on(3, 2)},
       {note_on(1, 1), cc(2, 64, 127), cc(2, 64, 0)}},
      {"without note-ons a release displaces the last pedal",
       {cc(1, 64, 127), cc(2, 64, 0), note_off(3, 1)},
       cc(0, 123),
       Outcome::Replaced{cc(2, 64, 0)},
       {cc(0, 123), cc(1, 64, 127), note_off(3, 1)}},
      {"velocity 0 and controllers 120 and 123 count as releases",
       {note_on(1, 1, 0), cc(2, 120), cc(3, 123)},
       cc(0, 64, 127),
       Outcome::Dropped{cc(0, 64, 127), 3},
       {note_on(1, 1, 0), cc(2, 120), cc(3, 123)}},
      {"newcomer lands after equal offsets once the victim is gone",
       {note_on(4, 1), note_on(4, 2), note_off(4, 3)},
       note_off(4, 4),
       Outcome::Replaced{note_on(4, 2)},
       {note_on(4, 1), note_off(4, 3), note_off(4, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiEventBlock block = block_of(3, 0, 16, c.held);
    ASSERT_EQ(block.insert_sorted(c.incoming).value(), c.outcome);
    EXPECT_EQ(events_of(block), c.after);
  }
}

TEST(MidiEventBlock, BlockWithoutRoomRefusesEverything) {
  // With capacity 0 there is nothing to replace, so even a release is dropped, reporting capacity
  // 0.
  MidiEventBlock block = MidiEventBlock::with_capacity(0);
  EXPECT_EQ(block.insert_sorted(note_off(0, 1)).value(),
            Outcome(Outcome::Dropped{note_off(0, 1), 0}));
  EXPECT_TRUE(block.empty());
}

TEST(MidiEventBlock, RetainFromKeepsEventsAtOrAfterThePosition) {
  struct Case {
    std::uint64_t position;
    std::vector<MidiEvent> kept;
  };
  const std::vector<MidiEvent> held{note_on(0, 1), note_on(4, 2), note_off(4, 3), note_off(9, 4)};
  // Positions are absolute frames. With window start 1000, position 1004 keeps offsets 4 and
  // later, and 1010 lies past the last event at 1009.
  const Case cases[] = {
      {0, held},
      {1000, held},
      {1004, {note_on(4, 2), note_off(4, 3), note_off(9, 4)}},
      {1005, {note_off(9, 4)}},
      {1010, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    MidiEventBlock block = block_of(8, 1000, 10, held, 3);
    // The returned count equals the size before trimming in every case.
    EXPECT_EQ(block.retain_from(c.position), held.size());
    EXPECT_EQ(events_of(block), c.kept);
    // Trimming never moves the window.
    EXPECT_EQ(block.window_start(), 1000u);
    EXPECT_EQ(block.frame_count(), 10u);
  }
}

TEST(MidiEventBlock, RetainFromSaturatesAtTheEndOfTime) {
  // The window starts at kMaxU64 - 3, so offset 2 sits at kMaxU64 - 1 and is kept while offset 0
  // is removed.
  MidiEventBlock block = block_of(4, kMaxU64 - 3, 3, {note_on(0, 1), note_on(2, 2)});
  EXPECT_EQ(block.retain_from(kMaxU64 - 1), 2u);
  EXPECT_EQ(events_of(block), std::vector{note_on(2, 2)});
}

TEST(MidiEventBlock, CopiesKeepTheCapacity) {
  const MidiEventBlock original = block_of(64, 10, 20, {note_on(1, 1)}, 9);
  // A copy reports the original's capacity of 64, not just its size.
  MidiEventBlock copy = original;
  EXPECT_EQ(copy.capacity(), 64u);
  EXPECT_EQ(events_of(copy), events_of(original));
  EXPECT_EQ(copy.generation(), 9u);

  MidiEventBlock target = MidiEventBlock::with_capacity(64);
  korvanel::testing::RealtimeGuard guard;
  // Assigning into a block of equal capacity runs under the guard with no violations recorded.
  target = original;
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(target.capacity(), 64u);
  EXPECT_EQ(target.window_start(), 10u);
}

TEST(MidiEventBlock, InsertAndRetainAreRealtimeSafe) {
  MidiEventBlock block = MidiEventBlock::with_capacity(4);
  block.set_window(0, 100);
  korvanel::testing::RealtimeGuard guard;
  // Offsets run from 50 down to 45. The first four fill the block, and the last two note-ons are
  // dropped because nothing ranks below them.
  for (std::uint8_t key = 0; key < 6; ++key)
    (void)block.insert_sorted(note_on(50 - key, key));
  (void)block.insert_sorted(note_off(70, 1));
  (void)block.insert_sorted(note_on(200, 1));
  // Position 48 removes the note-on at 47.
  block.retain_from(48);
  EXPECT_EQ(guard.violations(), 0u);
  EXPECT_EQ(events_of(block), (std::vector{note_on(48, 2), note_on(49, 1), note_off(70, 1)}));
}

}  // namespace
}  // namespace daw::midi

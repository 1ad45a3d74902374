// The instrument block list's room: blocks given away come back through its spare list, so a
// playing engine reuses the same room instead of allocating it every turn.

#include "daw/scheduler/instrument_block.h"

#include <gtest/gtest.h>

#include <utility>

namespace daw::scheduler {
namespace {

using midi::MidiEvent;
using midi::MidiEventBlock;
using midi::MidiMessage;

// Gives the next slot's block away, the way the engine hands it to the audio thread.
MidiEventBlock give_away_next(InstrumentBlockList& list) {
  InstrumentBlock& slot = list.prepare_next();
  slot.block.push_in_order(MidiEvent{MidiMessage::note_on(0, 60, 100), 0});
  list.commit_next();
  return std::move(slot.block);
}

TEST(InstrumentBlockList, AGivenAwayBlockComesBackAsTheSlotsRoomWithoutAllocating) {
  InstrumentBlockList list(2);
  MidiEventBlock given = give_away_next(list);
  const MidiEvent* room = given.events().data();
  EXPECT_EQ(list[0].block.capacity(), 0u);

  EXPECT_TRUE(list.recycle(std::move(given)));
  EXPECT_EQ(list.spare_count(), 1u);

  list.clear();
  InstrumentBlock& reused = list.prepare_next();
  EXPECT_EQ(reused.block.events().data(), room);  // the same storage, not a new allocation
  EXPECT_EQ(reused.block.capacity(), kInstrumentBlockCapacity);
  EXPECT_TRUE(reused.block.empty());
  EXPECT_EQ(list.spare_count(), 0u);
}

TEST(InstrumentBlockList, ASlotThatKeptItsRoomLeavesTheSparesAlone) {
  InstrumentBlockList list(2);
  EXPECT_TRUE(list.recycle(MidiEventBlock::with_capacity(kInstrumentBlockCapacity)));
  const MidiEvent* own = list[0].block.events().data();
  EXPECT_EQ(list.prepare_next().block.events().data(), own);
  EXPECT_EQ(list.spare_count(), 1u);
}

TEST(InstrumentBlockList, TheSpareListIsBoundedAndKeepsOnlyFullRoomBlocks) {
  InstrumentBlockList list(3);
  EXPECT_EQ(list.spare_limit(), 3u);
  // A different room would give way differently when full; no room is nothing to keep.
  for (const std::size_t room : {std::size_t{0}, std::size_t{128}, kInstrumentBlockCapacity * 2}) {
    EXPECT_FALSE(list.recycle(MidiEventBlock::with_capacity(room))) << room;
  }
  EXPECT_EQ(list.spare_count(), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(list.recycle(MidiEventBlock::with_capacity(kInstrumentBlockCapacity)));
  }
  EXPECT_FALSE(list.recycle(MidiEventBlock::with_capacity(kInstrumentBlockCapacity)));
  EXPECT_EQ(list.spare_count(), 3u);
}

TEST(InstrumentBlockList, WithoutASpareAGivenAwaySlotGetsNewRoom) {
  InstrumentBlockList list(1);
  (void)give_away_next(list);
  list.clear();
  InstrumentBlock& slot = list.prepare_next();
  EXPECT_EQ(slot.block.capacity(), kInstrumentBlockCapacity);
  EXPECT_TRUE(slot.block.empty());
}

}  // namespace
}  // namespace daw::scheduler

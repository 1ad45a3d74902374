/*
 * Tests the schedule-list helpers. sanitize_message masks each byte of a MIDI message into its
 * range and drops unknown kinds. entries_before counts entries strictly earlier than a sample
 * time. settle_schedule_list sorts entries into event order and pushes a zero- or negative-length
 * note's release one sample past its start. sounding_notes reports notes still held at the end of
 * a list, and HeldNoteTable counts note starts per channel and key. The settle tests replay the
 * settled list through a HeldNoteTable to check that every start is released.
 */
#include "daw/scheduler/schedule_entry.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "daw/scheduler/held_note_table.h"

namespace daw::scheduler {
namespace {

// The middle field is always 0 here; whole entries are compared, so expected entries must match it
// too.
ScheduleEntry entry(std::uint64_t time, midi::MidiMessage message) {
  return {time, 0, message};
}
ScheduleEntry on(std::uint64_t time, std::uint8_t key, std::uint8_t velocity = 100,
                 std::uint8_t channel = 0) {
  return entry(time, midi::MidiMessage::note_on(channel, key, velocity));
}
ScheduleEntry off(std::uint64_t time, std::uint8_t key, std::uint8_t channel = 0) {
  return entry(time, midi::MidiMessage::note_off(channel, key, 0));
}

TEST(SanitizeMessage, KeepsEveryByteInsideItsRange) {
  struct Case {
    const char* name;
    midi::MidiMessage in;
    midi::MidiMessage out;
  };
  // Channels keep their low four bits and data bytes their low seven. For example, channel 0x13
  // becomes 3, key 200 (0xC8) becomes 72, pressure 250 becomes 122, controller 135 becomes 7, and
  // value 128 becomes 0. A bend of two 255 bytes becomes the 14-bit maximum 16383.
  const Case cases[] = {
      {"note bytes",
       {midi::MidiMessageKind::NoteOn, 0x13, 200, 255},
       midi::MidiMessage::note_on(3, 72, 127)},
      {"release velocity",
       {midi::MidiMessageKind::NoteOff, 15, 60, 0x80},
       midi::MidiMessage::note_off(15, 60, 0)},
      {"controller",
       {midi::MidiMessageKind::ControlChange, 0, 135, 128},
       midi::MidiMessage::control_change(0, 7, 0)},
      {"bend at the top", midi::MidiMessage::pitch_bend(0, 16383),
       midi::MidiMessage::pitch_bend(0, 16383)},
      {"bend beyond 14 bits",
       {midi::MidiMessageKind::PitchBend, 1, 255, 255},
       midi::MidiMessage::pitch_bend(1, 16383)},
      {"bend centre", midi::MidiMessage::pitch_bend(4, 8192),
       midi::MidiMessage::pitch_bend(4, 8192)},
      {"pressure",
       {midi::MidiMessageKind::ChannelPressure, 2, 250, 0},
       midi::MidiMessage::channel_pressure(2, 122)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<midi::MidiMessage> sanitized = sanitize_message(c.in);
    ASSERT_TRUE(sanitized.has_value());
    EXPECT_EQ(*sanitized, c.out);
  }
}

TEST(SanitizeMessage, DropsKindsNoInstrumentUnderstands) {
  // Kind 7 and an absent message give no message; a program change is kept.
  EXPECT_FALSE(sanitize_message({static_cast<midi::MidiMessageKind>(7), 0, 1, 2}).has_value());
  EXPECT_FALSE(sanitize_message(midi::MidiMessage::absent()).has_value());
  EXPECT_TRUE(sanitize_message(midi::MidiMessage::program_change(0, 5)).has_value());
}

TEST(EntriesBefore, CountsEntriesEarlierThanThePosition) {
  const std::vector<ScheduleEntry> list = {on(10, 60), off(20, 60), on(20, 61), on(30, 62)};
  EXPECT_EQ(entries_before(list, 0), 0u);
  // Strictly earlier: at 20, only the entry at 10 counts; at 21, both entries at 20 count too,
  // giving 3.
  EXPECT_EQ(entries_before(list, 20), 1u);
  EXPECT_EQ(entries_before(list, 21), 3u);
  EXPECT_EQ(entries_before(list, std::numeric_limits<std::uint64_t>::max()), 4u);
}

TEST(SettleScheduleList, SortsIntoEventOrderStably) {
  std::vector<ScheduleEntry> list = {
      entry(5, midi::MidiMessage::control_change(0, 7, 1)), on(5, 60), off(5, 61), on(5, 62),
      entry(5, midi::MidiMessage::control_change(0, 7, 2)), on(1, 61)};
  settle_schedule_list(list);
  // At one sample, releases come first, then note-ons, then controller changes. Each group keeps
  // its input order: key 60 before 62, value 1 before 2.
  EXPECT_EQ(list,
            (std::vector<ScheduleEntry>{on(1, 61), off(5, 61), on(5, 60), on(5, 62),
                                        entry(5, midi::MidiMessage::control_change(0, 7, 1)),
                                        entry(5, midi::MidiMessage::control_change(0, 7, 2))}));
}

TEST(SettleScheduleList, GivesANoteEndingWhereItStartsOrEarlierOneSample) {
  struct Case {
    const char* name;
    std::vector<ScheduleEntry> in;
    std::vector<ScheduleEntry> out;
  };
  // A release at or before its note's start moves to the start plus one, or further if that sample
  // already ends another strike. A release of an earlier note at the same sample (legato) is left
  // alone. A note on another channel does not pair, and at the largest time no later sample
  // exists, so there the entries are only sorted.
  const Case cases[] = {
      {"zero length", {on(100, 60), off(100, 60)}, {on(100, 60), off(101, 60)}},
      {"legato repeat untouched",
       {on(0, 60), off(100, 60), on(100, 60), off(200, 60)},
       {on(0, 60), off(100, 60), on(100, 60), off(200, 60)}},
      {"zero length on a held key",
       {on(0, 60), off(100, 60), on(100, 60), off(100, 60)},
       {on(0, 60), off(100, 60), on(100, 60), off(101, 60)}},
      {"next sample already busy",
       {on(100, 60), off(100, 60), on(101, 60), off(101, 60)},
       {on(100, 60), off(101, 60), on(101, 60), off(102, 60)}},
      {"negative length", {on(100, 60), off(40, 60)}, {on(100, 60), off(101, 60)}},
      {"negative length after a played note",
       {on(0, 60), off(50, 60), on(200, 60), off(150, 60)},
       {on(0, 60), off(50, 60), on(200, 60), off(201, 60)}},
      {"two negative lengths waiting",
       {on(200, 60), off(10, 60), on(300, 60), off(20, 60)},
       {on(200, 60), off(201, 60), on(300, 60), off(301, 60)}},
      {"other channel untouched",
       {on(100, 60, 100, 1), off(100, 60)},
       {off(100, 60), on(100, 60, 100, 1)}},
      {"last sample cannot move",
       {on(std::numeric_limits<std::uint64_t>::max(), 60),
        off(std::numeric_limits<std::uint64_t>::max(), 60)},
       {off(std::numeric_limits<std::uint64_t>::max(), 60),
        on(std::numeric_limits<std::uint64_t>::max(), 60)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScheduleEntry> list = c.in;
    settle_schedule_list(list);
    EXPECT_EQ(list, c.out);
  }
}

TEST(SettleScheduleList, LeavesNoNoteHeldThatItsListEnds) {
  // Zero-length notes struck again and again on one key, some at adjacent samples.
  std::vector<ScheduleEntry> list;
  // Sample 40 appears twice, so two zero-length notes on one key share a sample next to the note
  // at 41.
  for (std::uint64_t t : {10u, 11u, 12u, 40u, 40u, 41u}) {
    list.push_back(on(t, 64));
    list.push_back(off(t, 64));
  }
  settle_schedule_list(list);
  HeldNoteTable held;
  // Replaying the settled list must balance every start with a release.
  for (const ScheduleEntry& e : list)
    held.apply(e.message);
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), entry_before));
}

TEST(SoundingNotes, StacksStrikesPerKeyAndSortsTheRest) {
  const std::vector<ScheduleEntry> list = {
      on(0, 64, 90, 2), on(1, 60, 90), on(2, 60, 40), on(3, 62, 70), off(4, 62),
      on(5, 61, 0),     on(6, 61, 80), on(7, 61, 0),  on(8, 65, 10), off(9, 65, 0),
  };
  // Key 60 struck twice; 62 ended; 61 started and ended by a note-on of velocity 0; 65 ended.
  EXPECT_EQ(sounding_notes(list),
            (std::vector<SoundingNote>{{0, 60, 40}, {0, 60, 90}, {2, 64, 90}}));
  // Only the first two entries: the channel-2 note and the first strike of key 60.
  EXPECT_EQ(sounding_notes(std::span(list).first(2)),
            (std::vector<SoundingNote>{{0, 60, 90}, {2, 64, 90}}));
  EXPECT_TRUE(sounding_notes({}).empty());
}

TEST(SoundingNotes, AReleaseEndsTheMostRecentStrike) {
  const std::vector<ScheduleEntry> list = {on(0, 60, 30), on(1, 60, 90), off(2, 60)};
  // The release removes the velocity-90 strike made last, leaving the one made first.
  EXPECT_EQ(sounding_notes(list), (std::vector<SoundingNote>{{0, 60, 30}}));
}

TEST(HeldNoteTable, CountsStartsAndReleasesPerKey) {
  HeldNoteTable held;
  held.apply(midi::MidiMessage::note_on(0, 60, 100));
  held.apply(midi::MidiMessage::note_on(0, 60, 90));
  held.apply(midi::MidiMessage::note_on(1, 60, 90));
  // A control change with number 60 must not count as a note.
  held.apply(midi::MidiMessage::control_change(0, 60, 127));
  EXPECT_EQ(held.count({0, 60}), 2u);
  // size counts distinct held (channel, key) pairs, not strikes.
  EXPECT_EQ(held.size(), 2u);

  held.apply(midi::MidiMessage::note_on(0, 60, 0));  // velocity 0 releases
  held.apply(midi::MidiMessage::note_off(1, 60, 64));
  // Releasing an unheld key leaves its count at 0 rather than wrapping below it.
  held.apply(midi::MidiMessage::note_off(5, 5, 0));  // nothing held there
  EXPECT_EQ(held.count({0, 60}), 1u);
  EXPECT_EQ(held.count({1, 60}), 0u);
  EXPECT_EQ(held.count({5, 5}), 0u);
  EXPECT_EQ(held.size(), 1u);
}

TEST(HeldNoteTable, ReleasesClearsAndVisitsInChannelKeyOrder) {
  HeldNoteTable held;
  const std::vector<std::pair<int, int>> strikes = {{2, 10}, {0, 99}, {0, 3}, {0, 3}, {15, 127}};
  for (const auto& [channel, key] : strikes) {
    held.apply(midi::MidiMessage::note_on(static_cast<std::uint8_t>(channel),
                                          static_cast<std::uint8_t>(key), 1));
  }
  std::vector<std::pair<NoteKey, std::uint32_t>> seen;
  held.for_each([&](NoteKey note, std::uint32_t count) { seen.emplace_back(note, count); });
  // Visiting follows channel, then key, whatever the strike order was.
  EXPECT_EQ(seen, (std::vector<std::pair<NoteKey, std::uint32_t>>{
                      {{0, 3}, 2}, {{0, 99}, 1}, {{2, 10}, 1}, {{15, 127}, 1}}));

  held.release({0, 3}, 1);
  EXPECT_EQ(held.count({0, 3}), 1u);
  // Releasing more than is held stops at 0 and removes the key, so size drops from 4 to 3.
  held.release({0, 3}, 5);
  EXPECT_EQ(held.count({0, 3}), 0u);
  EXPECT_EQ(held.size(), 3u);
  held.clear();
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.count({15, 127}), 0u);
}

}  // namespace
}  // namespace daw::scheduler

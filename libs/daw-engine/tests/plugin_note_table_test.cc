// A run of events applied at once leaves the note table exactly as applying them one message
// at a time does: counts, sounding notes, sustain flags and the flush they write.

#include "daw/engine/plugin_note_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace daw::engine {
namespace {

using midi::MidiEvent;
using midi::MidiMessage;

// Compares every channel's sustain flag and every key's count, then the summary queries and the
// flush, which must match in both its return value and the events it writes.
void expect_same(const PluginNoteTable& one_by_one, const PluginNoteTable& at_once) {
  for (std::uint8_t channel = 0; channel < PluginNoteTable::kChannels; ++channel) {
    EXPECT_EQ(one_by_one.sustained(channel), at_once.sustained(channel));
    for (std::uint8_t key = 0; key < PluginNoteTable::kNotes; ++key) {
      // ASSERT_EQ leaves expect_same at the first differing count, so the later checks are
      // skipped; the message names the channel and key.
      ASSERT_EQ(one_by_one.count(channel, key), at_once.count(channel, key))
          << int{channel} << "/" << int{key};
    }
  }
  EXPECT_EQ(one_by_one.empty(), at_once.empty());
  EXPECT_EQ(one_by_one.any_count(), at_once.any_count());
  midi::MidiEventList flush_a;
  midi::MidiEventList flush_b;
  EXPECT_EQ(one_by_one.write_flush(flush_a), at_once.write_flush(flush_b));
  EXPECT_EQ(std::vector<MidiEvent>(flush_a.events().begin(), flush_a.events().end()),
            std::vector<MidiEvent>(flush_b.events().begin(), flush_b.events().end()));
}

// The same seed always yields the same sequence, so a failure under SCOPED_TRACE can be
// reproduced.
std::vector<MidiEvent> random_events(std::uint32_t seed, std::size_t count) {
  std::mt19937 random(seed);
  std::vector<MidiEvent> events;
  for (std::size_t i = 0; i < count; ++i) {
    // Few channels and keys, so that notes repeat, meet and run out; channels and keys past
    // their ranges count as the last ones.
    const auto channel = static_cast<std::uint8_t>(random() % 3 == 0 ? 15 + random() % 3 : random() % 3);
    const auto key = static_cast<std::uint8_t>(random() % 4 == 0 ? 126 + random() % 3 : random() % 6);
    // A third of velocities are 0; the rest run from 1 to 127.
    const auto velocity = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : 1 + random() % 127);
    MidiMessage message;
    // Out of 12 draws: 1 sustain pedal, 1 clearing controller, 1 pitch bend, 4 note-offs (cases
    // 3-6) and 5 note-ons (the default, 7-11).
    switch (random() % 12) {
      case 0:
        message = MidiMessage::control_change(channel, midi::kSustainPedalController,
                                              static_cast<std::uint8_t>(random() % 128));
        break;
      case 1:
        message = MidiMessage::control_change(
            channel, random() % 2 == 0 ? midi::kAllNotesOffController : midi::kAllSoundOffController,
            0);
        break;
      case 2:
        message = MidiMessage::pitch_bend(channel, static_cast<std::uint16_t>(random() % 16384));
        break;
      case 3:
      case 4:
      case 5:
      case 6:
        message = MidiMessage::note_off(channel, key, velocity);
        break;
      default:
        message = MidiMessage::note_on(channel, key, velocity);
        break;
    }
    // The time stamp is just the index; the one-by-one path applies only the message.
    events.push_back({message, static_cast<std::uint32_t>(i)});
  }
  return events;
}

TEST(PluginNoteTable, EventsAppliedAtOnceMatchThemOneByOne) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 44u, 555u}) {
    SCOPED_TRACE(seed);
    PluginNoteTable one_by_one;
    PluginNoteTable at_once;
    const std::vector<MidiEvent> events = random_events(seed, 4000);
    // In runs of varied length, as blocks come.
    std::size_t done = 0;
    // Run lengths go 1, 4, 13, 40, 121, 107, 65, 196, and so on; the +1 keeps every run at least
    // 1, so the loop always advances.
    for (std::size_t run = 1; done < events.size(); run = run * 3 % 257 + 1) {
      // The last run is cut to the events that remain.
      const std::size_t take = std::min(run, events.size() - done);
      for (std::size_t i = done; i < done + take; ++i) one_by_one.apply(events[i].message);
      at_once.apply(std::span<const MidiEvent>(events).subspan(done, take));
      done += take;
    }
    expect_same(one_by_one, at_once);
  }
}

TEST(PluginNoteTable, CountsStopAtTheirLimitsEitherWay) {
  // 70000 note-ons of one key pass 65535, so the count must stop at its ceiling rather than wrap.
  std::vector<MidiEvent> events(70000, MidiEvent{MidiMessage::note_on(1, 60, 100), 0});
  // Three note-offs for key 61, which never sounded, must leave its count at 0 rather than
  // wrapping below it.
  events.insert(events.end(), 3, MidiEvent{MidiMessage::note_off(1, 61, 0), 0});
  PluginNoteTable one_by_one;
  PluginNoteTable at_once;
  for (const MidiEvent& event : events) one_by_one.apply(event.message);
  at_once.apply(events);
  EXPECT_EQ(at_once.count(1, 60), 0xFFFF);
  EXPECT_EQ(at_once.count(1, 61), 0);
  expect_same(one_by_one, at_once);
}

// A controller that clears a channel between two messages of one key: the second sees the
// cleared count.
TEST(PluginNoteTable, ClearingControllersBetweenNotesOfOneKey) {
  // Four cases: each clearing controller followed by either a note-on or a note-off of key 60.
  for (const std::uint8_t controller :
       {midi::kAllNotesOffController, midi::kAllSoundOffController}) {
    for (const MidiMessage second :
         {MidiMessage::note_on(0, 60, 90), MidiMessage::note_off(0, 60, 0)}) {
      const std::vector<MidiEvent> events{{MidiMessage::note_on(0, 60, 100), 0},
                                          {MidiMessage::control_change(0, controller, 0), 1},
                                          {second, 2}};
      PluginNoteTable one_by_one;
      PluginNoteTable at_once;
      for (const MidiEvent& event : events) one_by_one.apply(event.message);
      at_once.apply(events);
      expect_same(one_by_one, at_once);
    }
  }
}

}  // namespace
}  // namespace daw::engine

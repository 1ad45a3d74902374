/*
 * Gives the block tests one-line event builders on channel 0, events_of to copy a block's events
 * into a vector for comparison, and block_of to build a block with a given room, window and
 * generation by appending events in order. The PrintTo overloads sit in daw::midi so that gtest
 * finds them by argument-dependent lookup. They print events, errors, insert outcomes and merge
 * summaries readably in failure messages.
 */
#pragma once

// Short event builders and readable gtest output for the block tests.

#include <cstdint>
#include <ostream>
#include <vector>

#include "daw/midi/midi_event_block.h"

namespace daw::midi {

// Prints the kind as a number, then channel, both data bytes and the frame offset.
inline void PrintTo(const MidiEvent& event, std::ostream* os) {
  *os << "{kind " << int{static_cast<std::uint8_t>(event.message.kind)} << " ch "
      << int{event.message.channel} << " " << int{event.message.data1} << "/"
      << int{event.message.data2} << " @" << event.frame_offset << "}";
}

inline void PrintTo(const MidiEventBlockError& error, std::ostream* os) {
  *os << to_string(error);
}

inline void PrintTo(const MidiInsertOutcome& outcome, std::ostream* os) {
  if (outcome.is<MidiInsertOutcome::Inserted>()) {
    *os << "Inserted";
  } else if (const auto* replaced = std::get_if<MidiInsertOutcome::Replaced>(&outcome.value)) {
    *os << "Replaced ";
    PrintTo(replaced->displaced, os);
  } else {
    // Any outcome that is neither Inserted nor Replaced is read as Dropped; std::get would throw
    // if the variant held something else.
    const auto& dropped = std::get<MidiInsertOutcome::Dropped>(outcome.value);
    *os << "Dropped ";
    PrintTo(dropped.event, os);
    *os << " capacity " << dropped.capacity;
  }
}

inline void PrintTo(const MidiMergeSummary& s, std::ostream* os) {
  *os << "{inserted " << s.inserted << " replaced " << s.replaced << " dropped " << s.dropped
      << "}";
}

namespace test {

// Events by offset; `key` tells otherwise equal events apart.
inline MidiEvent note_on(std::uint32_t offset, std::uint8_t key, std::uint8_t velocity = 100) {
  return {MidiMessage::note_on(0, key, velocity), offset};
}
inline MidiEvent note_off(std::uint32_t offset, std::uint8_t key) {
  // A note-off built here always carries velocity 0.
  return {MidiMessage::note_off(0, key, 0), offset};
}
inline MidiEvent cc(std::uint32_t offset, std::uint8_t controller, std::uint8_t value = 0) {
  return {MidiMessage::control_change(0, controller, value), offset};
}

inline std::vector<MidiEvent> events_of(const MidiEventBlock& block) {
  return {block.events().begin(), block.events().end()};
}

// A block of exactly `capacity` over [start, start + frames) holding `events`.
inline MidiEventBlock block_of(std::size_t capacity, std::uint64_t start, std::uint32_t frames,
                               const std::vector<MidiEvent>& events, std::uint64_t generation = 0) {
  MidiEventBlock block = MidiEventBlock::with_capacity(capacity);
  // The window is set before any push because push_in_order checks each offset against it. If the
  // events outnumber `capacity`, the block grows past the requested size.
  block.set_window(start, frames);
  block.set_generation(generation);
  for (const MidiEvent& event : events)
    block.push_in_order(event);
  return block;
}

}  // namespace test
}  // namespace daw::midi

#pragma once

// A bounded list of MIDI events in ascending offset order, handed to and filled by plug-ins
// on the audio thread. Its room is reserved when it is made; a full list keeps releases and
// the sustain pedal by evicting lower-priority events instead of growing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/midi/midi_message.h"

namespace daw::midi {

inline constexpr std::size_t kMidiEventListRoom = 4096;

enum class MidiListPush : std::uint8_t {
  Accepted,
  AcceptedWithEviction,
  Refused,
};

constexpr bool is_accepted(MidiListPush outcome) {
  return outcome != MidiListPush::Refused;
}

class MidiEventList {
 public:
  explicit MidiEventList(std::size_t room = kMidiEventListRoom);

  MidiEventList(const MidiEventList&) = delete;
  MidiEventList& operator=(const MidiEventList&) = delete;
  MidiEventList(MidiEventList&&) noexcept = default;
  MidiEventList& operator=(MidiEventList&&) noexcept = default;

  // Inserts after every event with the same or a smaller offset. When the list is full, a
  // priority-0 event is refused; a higher one evicts the latest event of the lowest priority
  // below its own (0 before 2), or is refused when there is none.
  MidiListPush push(MidiEvent event);
  MidiListPush push(MidiMessage message, std::uint32_t frame_offset) {
    return push(MidiEvent{message, frame_offset});
  }

  void clear() { events_.clear(); }

  std::span<const MidiEvent> events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  bool full() const { return events_.size() >= room_; }
  std::size_t room() const { return room_; }

 private:
  void insert_in_order(MidiEvent event);

  std::vector<MidiEvent> events_;
  std::size_t room_;
};

}  // namespace daw::midi

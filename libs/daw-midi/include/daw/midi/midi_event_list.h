#pragma once

// A bounded list of MIDI events in ascending offset order, handed to and filled by plug-ins
// on the audio thread. Its room is fixed when it is made; a full list keeps releases and the
// sustain pedal by evicting lower-priority events instead of growing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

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
  explicit MidiEventList(std::size_t room = kMidiEventListRoom)
      : events_(std::make_unique<MidiEvent[]>(room)), room_(room) {}

  // A moved-from list is empty and has no room.
  MidiEventList(MidiEventList&& other) noexcept
      : events_(std::move(other.events_)),
        size_(std::exchange(other.size_, 0)),
        room_(std::exchange(other.room_, 0)) {}
  MidiEventList& operator=(MidiEventList&& other) noexcept {
    events_ = std::move(other.events_);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    return *this;
  }

  // Inserts after every event with the same or a smaller offset. When the list is full, a
  // priority-0 event is refused; a higher one evicts the latest event of the lowest priority
  // below its own (0 before 2), or is refused when there is none.
  MidiListPush push(MidiEvent event) {
    // Most events arrive in order: they are appended without a search.
    if (size_ < room_ && (size_ == 0 || events_[size_ - 1].frame_offset <= event.frame_offset)) {
      events_[size_++] = event;
      return MidiListPush::Accepted;
    }
    return push_out_of_order(event);
  }
  MidiListPush push(MidiMessage message, std::uint32_t frame_offset) {
    return push(MidiEvent{message, frame_offset});
  }
  // Pushes each event in turn.
  void push_all(std::span<const MidiEvent> events) {
    for (const MidiEvent& event : events)
      (void)push(event);
  }

  // Bulk filling for callers that produce events already in order: write up to
  // spare().size() events after the held ones, none earlier than the last held offset, then
  // commit how many were written.
  std::span<MidiEvent> spare() { return {events_.get() + size_, room_ - size_}; }
  void commit(std::size_t written) { size_ += written < room_ - size_ ? written : room_ - size_; }

  void clear() { size_ = 0; }

  std::span<const MidiEvent> events() const { return {events_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ >= room_; }
  std::size_t room() const { return room_; }

 private:
  MidiListPush push_out_of_order(MidiEvent event);
  void insert_in_order(MidiEvent event);

  std::unique_ptr<MidiEvent[]> events_;
  std::size_t size_ = 0;
  std::size_t room_;
};

}  // namespace daw::midi

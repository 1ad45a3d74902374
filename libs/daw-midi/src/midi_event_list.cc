/*
 * Keeps events sorted by frame offset in a buffer of room_ slots. push_out_of_order inserts at the
 * upper bound while there is room. When full, it refuses priority 0. Otherwise it evicts the
 * latest priority-0 event, or, for priorities above 2, the latest priority-2 one, and refuses if
 * there is none.
 */
#include "daw/midi/midi_event_list.h"

#include <algorithm>

namespace daw::midi {

void MidiEventList::insert_in_order(MidiEvent event) {
  MidiEvent* const begin = events_.get();
  MidiEvent* const end = begin + size_;
  MidiEvent* const after = std::upper_bound(
      begin, end, event.frame_offset,
      [](std::uint32_t offset, const MidiEvent& held) { return offset < held.frame_offset; });
  // Moves the tail up one slot, which needs a free slot past size_.
  std::copy_backward(after, end, end + 1);
  *after = event;
  ++size_;
}

MidiListPush MidiEventList::push_out_of_order(MidiEvent event) {
  if (size_ < room_) {
    insert_in_order(event);
    return MidiListPush::Accepted;
  }
  const std::uint8_t priority = event.priority();
  // An empty list counted as full means room_ is zero, so there is nothing to evict.
  if (priority == 0 || size_ == 0) return MidiListPush::Refused;
  const auto latest_of = [&](std::uint8_t wanted) -> MidiEvent* {
    for (std::size_t i = size_; i > 0; --i) {
      if (events_[i - 1].priority() == wanted) return &events_[i - 1];
    }
    return nullptr;
  };
  MidiEvent* victim = latest_of(0);
  if (victim == nullptr && priority > 2) victim = latest_of(2);
  if (victim == nullptr) return MidiListPush::Refused;
  std::copy(victim + 1, events_.get() + size_, victim);
  --size_;
  insert_in_order(event);
  return MidiListPush::AcceptedWithEviction;
}

}  // namespace daw::midi

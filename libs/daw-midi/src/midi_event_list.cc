#include "daw/midi/midi_event_list.h"

#include <algorithm>

namespace daw::midi {

MidiEventList::MidiEventList(std::size_t room) : room_(room) {
  events_.reserve(room);
}

void MidiEventList::insert_in_order(MidiEvent event) {
  const auto after = std::upper_bound(
      events_.begin(), events_.end(), event.frame_offset,
      [](std::uint32_t offset, const MidiEvent& held) { return offset < held.frame_offset; });
  // Within the reserved room: never reallocates.
  events_.insert(after, event);
}

MidiListPush MidiEventList::push(MidiEvent event) {
  if (events_.size() < room_) {
    insert_in_order(event);
    return MidiListPush::Accepted;
  }
  const std::uint8_t priority = event.priority();
  if (priority == 0 || events_.empty()) return MidiListPush::Refused;
  const auto latest_of = [&](std::uint8_t wanted) {
    return std::find_if(events_.rbegin(), events_.rend(),
                        [&](const MidiEvent& held) { return held.priority() == wanted; });
  };
  auto victim = latest_of(0);
  if (victim == events_.rend() && priority > 2) victim = latest_of(2);
  if (victim == events_.rend()) return MidiListPush::Refused;
  events_.erase(std::next(victim).base());
  insert_in_order(event);
  return MidiListPush::AcceptedWithEviction;
}

}  // namespace daw::midi

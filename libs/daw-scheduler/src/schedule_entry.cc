#include "daw/scheduler/schedule_entry.h"

#include <algorithm>
#include <array>
#include <limits>

namespace daw::scheduler {
namespace {

std::size_t slot_of(const midi::MidiMessage& message) {
  return note_slot(message.channel, message.data1);
}

}  // namespace

std::optional<midi::MidiMessage> sanitize_message(midi::MidiMessage message) {
  if (static_cast<std::uint8_t>(message.kind) >
      static_cast<std::uint8_t>(midi::MidiMessageKind::ProgramChange)) {
    return std::nullopt;
  }
  message.channel &= 0x0F;
  if (message.kind == midi::MidiMessageKind::PitchBend) {
    const std::uint16_t value = std::min(message.pitch_bend_value(), midi::kMaxPitchBendValue);
    return midi::MidiMessage::pitch_bend(message.channel, value);
  }
  message.data1 &= 0x7F;
  message.data2 &= 0x7F;
  return message;
}

std::optional<ScheduleEntry> schedule_entry_of(const ScheduledEvent& event) {
  const std::optional<midi::MidiMessage> message = sanitize_message(event.message());
  if (!message) return std::nullopt;
  return ScheduleEntry{event.time, event.delay, *message};
}

std::size_t entries_before(std::span<const ScheduleEntry> entries, std::uint64_t position) {
  const auto first_at = std::partition_point(
      entries.begin(), entries.end(),
      [position](const ScheduleEntry& entry) { return entry.time < position; });
  return static_cast<std::size_t>(first_at - entries.begin());
}

void settle_schedule_list(std::vector<ScheduleEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), entry_before);

  // Walk the list one time at a time, counting held notes per key. A note-off that finds
  // nothing to end belongs to a note that starts at its time or later (zero or negative
  // length): it waits for the next start of its key, moves one sample past it and counts
  // there, ahead of whatever that sample holds.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::array<std::uint32_t, kNoteSlotCount> held{};
  // Waiting note-offs per key, as stacks threaded through `below`.
  std::array<std::size_t, kNoteSlotCount> waiting;
  waiting.fill(kNone);
  std::vector<std::size_t> below(entries.size(), kNone);
  std::vector<std::size_t> moved;
  std::size_t moved_counted = 0;
  for (std::size_t first = 0; first < entries.size();) {
    const std::uint64_t time = entries[first].time;
    std::size_t last = first + 1;
    while (last < entries.size() && entries[last].time == time)
      ++last;

    for (; moved_counted < moved.size(); ++moved_counted) {
      std::uint32_t& count = held[slot_of(entries[moved[moved_counted]].message)];
      if (count > 0) --count;
    }
    for (std::size_t i = first; i < last; ++i) {
      const midi::MidiMessage& message = entries[i].message;
      const std::size_t slot = slot_of(message);
      if (is_note_start(message)) {
        ++held[slot];
        const std::size_t orphan = waiting[slot];
        if (orphan == kNone) continue;
        waiting[slot] = below[orphan];
        if (time < std::numeric_limits<std::uint64_t>::max()) {
          entries[orphan].time = time + 1;
          moved.push_back(orphan);
        }
      } else if (is_note_release(message)) {
        if (held[slot] > 0) {
          --held[slot];
        } else if (message.kind == midi::MidiMessageKind::NoteOff) {
          below[i] = waiting[slot];
          waiting[slot] = i;
        }
      }
    }
    first = last;
  }
  if (!moved.empty()) std::stable_sort(entries.begin(), entries.end(), entry_before);
}

std::vector<SoundingNote> sounding_notes(std::span<const ScheduleEntry> prefix) {
  // One stack of struck notes per key, threaded through a single list.
  struct Strike {
    SoundingNote note;
    std::int64_t below = -1;
    bool released = false;
  };
  std::vector<Strike> strikes;
  std::array<std::int64_t, kNoteSlotCount> top;
  top.fill(-1);
  for (const ScheduleEntry& entry : prefix) {
    const midi::MidiMessage& message = entry.message;
    std::int64_t& head = top[slot_of(message)];
    if (is_note_start(message)) {
      strikes.push_back({{message.channel, message.data1, message.data2}, head, false});
      head = static_cast<std::int64_t>(strikes.size()) - 1;
    } else if (is_note_release(message) && head >= 0) {
      Strike& strike = strikes[static_cast<std::size_t>(head)];
      strike.released = true;
      head = strike.below;
    }
  }
  std::vector<SoundingNote> sounding;
  for (const Strike& strike : strikes) {
    if (!strike.released) sounding.push_back(strike.note);
  }
  std::sort(sounding.begin(), sounding.end());
  return sounding;
}

}  // namespace daw::scheduler

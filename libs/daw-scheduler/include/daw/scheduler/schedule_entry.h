#pragma once

// One message of an instrument's schedule and the rules over lists of them: event order,
// the bytes that may leave the program, and which notes a list leaves sounding.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/midi/midi_message.h"
#include "daw/scheduler/compiled_event.h"
#include "daw/scheduler/scheduled_event.h"

namespace daw::scheduler {

struct ScheduleEntry {
  // Timeline sample.
  std::uint64_t time = 0;
  // Samples by which the message goes out earlier, on top of the instrument's latency.
  std::uint32_t delay = 0;
  midi::MidiMessage message;

  bool operator==(const ScheduleEntry&) const = default;
};

static_assert(sizeof(ScheduleEntry) == 16);

// Event order: ascending time, then note-offs, note-ons, everything else. Sorts using it are
// stable, so equal entries keep their input order.
constexpr bool entry_before(const ScheduleEntry& a, const ScheduleEntry& b) {
  if (a.time != b.time) return a.time < b.time;
  return kind_rank(a.message.kind) < kind_rank(b.message.kind);
}

// A note-on with velocity 0 is a release, as on the wire.
constexpr bool is_note_start(const midi::MidiMessage& message) {
  return message.kind == midi::MidiMessageKind::NoteOn && message.data2 > 0;
}
constexpr bool is_note_release(const midi::MidiMessage& message) {
  return message.kind == midi::MidiMessageKind::NoteOff ||
         (message.kind == midi::MidiMessageKind::NoteOn && message.data2 == 0);
}

// A message as it may leave the program: channel in 4 bits, data bytes in 7 bits, a bend
// clamped to its 14 bits. None for a kind code that no instrument understands.
std::optional<midi::MidiMessage> sanitize_message(midi::MidiMessage message);

// The entry of a scheduled event, its message sanitized; none for an unknown kind.
std::optional<ScheduleEntry> schedule_entry_of(const ScheduledEvent& event);

// Index of the first entry at or after `position` in a list in event order.
std::size_t entries_before(std::span<const ScheduleEntry> entries, std::uint64_t position);

// Sorts into event order, then gives every note that would end where it starts or earlier
// (its note-off sorted ahead of its note-on) a note-off one sample after its start, so it
// cannot be left hanging. A note-off counts as such when it finds no earlier note of its key
// to end; the next start of its key takes it.
void settle_schedule_list(std::vector<ScheduleEntry>& entries);

// A (channel, key) pair: a note to release, or a held-note table's key.
struct NoteKey {
  std::uint8_t channel = 0;
  std::uint8_t key = 0;

  auto operator<=>(const NoteKey&) const = default;
};

struct SoundingNote {
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;

  auto operator<=>(const SoundingNote&) const = default;
};

// The notes that a list prefix leaves sounding: per (channel, key) a note-on pushes its
// velocity and a release pops the most recent one. A key struck twice without a release is
// listed twice. Sorted by channel, key, velocity.
std::vector<SoundingNote> sounding_notes(std::span<const ScheduleEntry> prefix);

// Slot of a (channel, key) pair in tables of 16 x 128 entries.
inline constexpr std::size_t kNoteSlotCount = 16 * 128;
constexpr std::size_t note_slot(std::uint8_t channel, std::uint8_t key) {
  return (std::size_t{channel & 0x0Fu} << 7) | (key & 0x7Fu);
}
constexpr NoteKey note_of_slot(std::size_t slot) {
  return {static_cast<std::uint8_t>(slot >> 7), static_cast<std::uint8_t>(slot & 0x7F)};
}

}  // namespace daw::scheduler

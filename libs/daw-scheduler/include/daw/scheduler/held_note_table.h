#pragma once

// The notes an instrument has been sent and not yet released, counted per (channel, key), so
// that whatever is left sounding by a schedule change, a loop wrap or a stop can be ended.
// One fixed table of 16 x 128 counters: counting never allocates.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "daw/midi/midi_message.h"
#include "daw/scheduler/schedule_entry.h"

namespace daw::scheduler {

class HeldNoteTable {
 public:
  HeldNoteTable();

  // A note-on with velocity above 0 counts the key up; a note-off or a note-on with velocity 0
  // counts it down if it is held; other messages change nothing. Inline: it runs once per
  // message sent.
  void apply(const midi::MidiMessage& message) {
    std::uint32_t& count = counts_[note_slot(message.channel, message.data1)];
    if (is_note_start(message)) {
      if (count == 0) ++held_keys_;
      if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    } else if (is_note_release(message) && count > 0) {
      if (--count == 0) --held_keys_;
    }
  }

  std::uint32_t count(NoteKey note) const { return counts_[note_slot(note.channel, note.key)]; }
  // Lowers the count by up to `times`.
  void release(NoteKey note, std::uint32_t times);
  void clear();

  // Number of held (channel, key) pairs.
  std::size_t size() const { return held_keys_; }
  bool empty() const { return held_keys_ == 0; }

  // Calls visit(NoteKey, count) for every held pair, by channel, then key.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    if (held_keys_ == 0) return;
    for (std::size_t slot = 0; slot < counts_.size(); ++slot) {
      if (counts_[slot] > 0) visit(note_of_slot(slot), counts_[slot]);
    }
  }

 private:
  std::vector<std::uint32_t> counts_;
  std::size_t held_keys_ = 0;
};

}  // namespace daw::scheduler

/*
 * Counts how often each channel and key is held; held_keys_ tracks how many keys have a nonzero
 * count, so clear can skip an empty table.
 */
#include "daw/scheduler/held_note_table.h"

#include <algorithm>

namespace daw::scheduler {

HeldNoteTable::HeldNoteTable() : counts_(kNoteSlotCount, 0) {}

void HeldNoteTable::release(NoteKey note, std::uint32_t times) {
  std::uint32_t& count = counts_[note_slot(note.channel, note.key)];
  if (count == 0 || times == 0) return;
  count -= std::min(count, times);
  if (count == 0) --held_keys_;
}

void HeldNoteTable::clear() {
  if (held_keys_ == 0) return;
  std::fill(counts_.begin(), counts_.end(), 0u);
  held_keys_ = 0;
}

}  // namespace daw::scheduler

/*
 * Counts, per channel and key, how many note-ons are outstanding on a plug-in, and keeps a sustain
 * flag per channel, so that messages releasing them can be written. apply folds delivered events
 * into the counts, and sounding_ tracks how many slots are non-zero, so that an empty table can
 * skip its loops. write_releases writes releases within the list's room and then empties the
 * table. write_flush writes them without changing the table and reports whether every message fit.
 * absorb adds another table into this one and empties the other.
 */
#include "daw/engine/plugin_note_table.h"

#include <algorithm>
#include <limits>

namespace daw::engine {

namespace {

using midi::MidiMessage;
using midi::MidiMessageKind;

// Counts stop growing here instead of wrapping.
constexpr std::uint16_t kMaxCount = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kListRoom = midi::kMidiEventListRoom;
// A flush above this many entries ends every channel with three controllers instead.
constexpr std::uint64_t kFlushNoteLimit = 4048;

}  // namespace

// sounding_ drops once for each slot that was non-zero, which keeps it equal to the number of
// non-zero slots. Sustain flags are left alone.
void PluginNoteTable::clear_channel_counts(std::uint8_t channel) {
  const std::size_t first = slot(channel, 0);
  for (std::size_t i = first; i < first + kNotes; ++i) {
    if (counts_[i] != 0) {
      counts_[i] = 0;
      --sounding_;
    }
  }
}

// All-sound-off clears both the counts and the sustain flag, while all-notes-off clears only the
// counts. For the pedal, a value of 63 releases it and 64 holds it.
void PluginNoteTable::apply_other(const MidiMessage& message) {
  if (message.kind != MidiMessageKind::ControlChange) return;
  if (message.data1 == midi::kAllSoundOffController) {
    clear_channel_counts(message.channel);
    set_sustain(message.channel, false);
  } else if (message.data1 == midi::kAllNotesOffController) {
    clear_channel_counts(message.channel);
  } else if (message.data1 == midi::kSustainPedalController) {
    set_sustain(message.channel, message.data2 >= 64);
  }
}

void PluginNoteTable::apply(std::span<const midi::MidiEvent> events) {
  constexpr auto kNoteOn = static_cast<std::uint32_t>(MidiMessageKind::NoteOn);
  constexpr auto kNoteOff = static_cast<std::uint32_t>(MidiMessageKind::NoteOff);
  constexpr std::size_t kNoSlot = kChannels * kNotes;
  // The events' byte fields may alias the members, so the count of sounding notes is kept
  // in a local and the message read as one word. The last count written stays in a
  // register too: a note's on and off often come one after the other, and reading the count
  // back from memory would wait for its store each time.
  std::uint32_t sounding = sounding_;
  std::size_t last_slot = kNoSlot;
  std::uint16_t last_count = 0;
  for (const midi::MidiEvent& event : events) {
    const std::uint32_t word = event.message.to_word();
    const std::uint32_t kind = word & 0xFFu;
    // apply_other may clear counts and change sounding_, so the local is written back before the
    // call and read again after it. The cached slot is also dropped, since its count may now be
    // stale.
    if (kind != kNoteOn && kind != kNoteOff) {
      sounding_ = sounding;
      apply_other(event.message);
      sounding = sounding_;
      last_slot = kNoSlot;
      continue;
    }
    // The word keeps the kind in its low byte, the channel in bits 8 to 15, the key in bits 16 to
    // 23 and the velocity in bits 24 to 31.
    const std::size_t at =
        slot(static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16));
    const std::uint16_t before = at == last_slot ? last_count : counts_[at];
    std::uint16_t after = before;
    // A note-off and a velocity-0 note-on both fall to the release branch, and a key already at 0
    // stays there. Example: an on and then an off on a key at 1 take it to 2 and back to 1, and
    // sounding is unchanged.
    if (kind == kNoteOn && (word >> 24) != 0) {
      sounding += before == 0 ? 1u : 0u;
      after = static_cast<std::uint16_t>(before + (before < kMaxCount ? 1 : 0));
    } else if (before != 0) {
      sounding -= before == 1 ? 1u : 0u;
      after = static_cast<std::uint16_t>(before - 1);
    }
    counts_[at] = after;
    last_slot = at;
    last_count = after;
  }
  sounding_ = sounding;
}

// When sounding_ is 0, every count is already 0, so the fill is skipped. Sustain flags are cleared
// either way.
void PluginNoteTable::clear() {
  if (sounding_ > 0) counts_.fill(0);
  sustain_.fill(false);
  sounding_ = 0;
}

// Sums clamp at kMaxCount, and sounding_ rises only for slots that become non-zero. A channel
// stays sustained if either table held it.
void PluginNoteTable::absorb(PluginNoteTable& other) {
  if (other.sounding_ > 0) {
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      if (other.counts_[i] == 0) continue;
      if (counts_[i] == 0) ++sounding_;
      counts_[i] = static_cast<std::uint16_t>(
          std::min<std::uint32_t>(std::uint32_t{counts_[i]} + other.counts_[i], kMaxCount));
    }
  }
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    sustain_[channel] = sustain_[channel] || other.sustain_[channel];
  }
  other.clear();
}

// The sum is the number of note-offs a full release needs.
std::uint64_t PluginNoteTable::total() const {
  if (sounding_ == 0) return 0;
  std::uint64_t sum = 0;
  for (const std::uint16_t count : counts_)
    sum += count;
  return sum;
}

std::size_t PluginNoteTable::sustained_channels() const {
  return static_cast<std::size_t>(std::count(sustain_.begin(), sustain_.end(), true));
}

bool PluginNoteTable::channel_flagged(std::size_t channel) const {
  if (sustain_[channel]) return true;
  const auto first = counts_.begin() + static_cast<std::ptrdiff_t>(channel * kNotes);
  return std::any_of(first, first + kNotes, [](std::uint16_t count) { return count > 0; });
}

// Nothing is written for zero frames or an empty table.
void PluginNoteTable::write_releases(std::uint32_t frames, midi::MidiEventList& list) {
  if (frames == 0 || empty()) return;
  const std::uint64_t sum = total();
  const std::uint64_t sustained = sustained_channels();
  std::uint64_t flagged = 0;
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    if (channel_flagged(channel)) ++flagged;
  }
  // The list overflows when the note-offs plus one sustain-off per sustained channel exceed its
  // room.
  const bool overflow = sum + sustained > kListRoom;
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    if (sustain_[channel]) {
      (void)list.push(MidiMessage::control_change(static_cast<std::uint8_t>(channel),
                                                  midi::kSustainPedalController, 0),
                      0);
    }
  }
  // Under overflow, two slots are kept back for each flagged channel. Example: with a room of 100,
  // 2 sustained channels and 3 flagged ones, the budget is 98 - 6 = 92 note-offs.
  std::uint64_t budget = kListRoom - sustained;
  if (overflow) budget = budget > 2 * flagged ? budget - 2 * flagged : 0;
  for (std::size_t i = 0; i < counts_.size() && budget > 0; ++i) {
    const auto channel = static_cast<std::uint8_t>(i / kNotes);
    const auto note = static_cast<std::uint8_t>(i % kNotes);
    for (std::uint16_t n = 0; n < counts_[i] && budget > 0; ++n, --budget) {
      (void)list.push(MidiMessage::note_off(channel, note, 0), 0);
    }
  }
  // The flagged channels get all-notes-off and all-sound-off, so that notes cut off by the budget
  // still end.
  if (overflow) {
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
      if (!channel_flagged(channel)) continue;
      const auto ch = static_cast<std::uint8_t>(channel);
      (void)list.push(MidiMessage::control_change(ch, midi::kAllNotesOffController, 0), 0);
      (void)list.push(MidiMessage::control_change(ch, midi::kAllSoundOffController, 0), 0);
    }
  }
  // The table is emptied whether or not every push fit.
  clear();
}

// Const, so a caller can write the same flush again. render keeps release_pending_ set while this
// returns false.
bool PluginNoteTable::write_flush(midi::MidiEventList& list) const {
  const std::uint64_t sum = total();
  const std::uint64_t sustained = sustained_channels();
  // Example: 4000 notes plus 49 sustained channels make 4049, which is over the limit, so the
  // three controllers go out on every channel and not only on the flagged ones.
  if (sum + sustained == 0) return true;
  if (sum + sustained > kFlushNoteLimit) {
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
      for (const std::uint8_t controller :
           {midi::kSustainPedalController, midi::kAllNotesOffController,
            midi::kAllSoundOffController}) {
        // The first rejected push ends the flush and returns false, leaving the messages already
        // written in the list.
        if (!is_accepted(list.push(MidiMessage::control_change(channel, controller, 0), 0))) {
          return false;
        }
      }
    }
    return true;
  }
  for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
    if (!sustain_[channel]) continue;
    if (!is_accepted(
            list.push(MidiMessage::control_change(channel, midi::kSustainPedalController, 0), 0))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    const auto channel = static_cast<std::uint8_t>(i / kNotes);
    const auto note = static_cast<std::uint8_t>(i % kNotes);
    for (std::uint16_t n = 0; n < counts_[i]; ++n) {
      if (!is_accepted(list.push(MidiMessage::note_off(channel, note, 0), 0))) return false;
    }
  }
  return true;
}

}  // namespace daw::engine

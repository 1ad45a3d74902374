/*
 * Pairs note-ons with note-offs while recording, with one optional slot per note number holding
 * the start beat, velocity and tracks, and turns each matched pair into a recorded note.
 * held_count_ counts the filled slots, and note_on, note_off and clear each keep it in step with
 * them.
 */
#include "daw/midi/midi_recording_notes.h"

#include <utility>

namespace daw::midi {

void RecordingNoteTracker::note_on(std::uint8_t note, std::uint8_t velocity, double start_beat,
                                   std::vector<std::string> track_ids) {
  std::optional<HeldRecordingNote>& slot = notes_[note];
  // A repeated note-on for a note already held replaces the held data without counting it twice.
  if (!slot) ++held_count_;
  slot = HeldRecordingNote{start_beat, velocity, std::move(track_ids)};
}

std::optional<RecordedNote> RecordingNoteTracker::note_off(std::uint8_t note, double current_beat) {
  std::optional<HeldRecordingNote>& slot = notes_[note];
  // A note-off with no matching note-on yields nothing and leaves the count alone.
  if (!slot) return std::nullopt;
  HeldRecordingNote held = std::move(*slot);
  slot.reset();
  --held_count_;
  // Written so that a NaN difference also gives the minimum.
  const double elapsed = current_beat - held.start_beat;
  // Lengths never fall below kMinRecordedNoteLength; for example, a note started at 4.0 and
  // released at 4.0 gets the minimum rather than zero.
  const double length = elapsed > kMinRecordedNoteLength ? elapsed : kMinRecordedNoteLength;
  return RecordedNote{held.start_beat, length, held.velocity, std::move(held.track_ids)};
}

void RecordingNoteTracker::clear() {
  for (std::optional<HeldRecordingNote>& slot : notes_)
    slot.reset();
  held_count_ = 0;
}

const HeldRecordingNote* RecordingNoteTracker::held(std::uint8_t note) const {
  const std::optional<HeldRecordingNote>& slot = notes_[note];
  return slot ? &*slot : nullptr;
}

}  // namespace daw::midi

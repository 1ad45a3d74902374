#include "korvanel/project/record_equality.h"

#include <cstddef>

namespace korvanel::project {

namespace {

// Shared MIDI clips compare by contents, the comparison `clip_record_eq` names.
bool entries_differ_ignoring_crossfades(const ArrangementClipsForTrack& a,
                                        const ArrangementClipsForTrack& b) {
  return a.track_id != b.track_id || a.midi_clips != b.midi_clips ||
         a.audio_clips != b.audio_clips || a.automation_clips != b.automation_clips;
}

}  // namespace

bool clip_record_eq(const MidiClip& a, const MidiClip& b) {
  return a == b;
}

bool clip_lists_differ_ignoring_crossfades(
    std::span<const SharedRecord<ArrangementClipsForTrack>> a,
    std::span<const SharedRecord<ArrangementClipsForTrack>> b) {
  // Callers compare lengths first; unequal ones are a difference rather than a read past the
  // shorter list.
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (entries_differ_ignoring_crossfades(*a[i], *b[i])) return true;
  }
  return false;
}

}  // namespace korvanel::project

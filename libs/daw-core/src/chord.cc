#include "daw/core/chord.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "point_lists.h"

namespace daw {
namespace {

// Start-beat order. The document cannot hold a NaN start beat, but a NaN must not break the
// sort: all NaNs rank equal to each other and after every number, so NaN events gather at
// the end, where a lookup of a finite beat never reaches them, and like equal start beats
// the later NaN event replaces the earlier one.
bool starts_before(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

int pitch_class(int pitch) noexcept {
  return ((pitch % 12) + 12) % 12;
}

// Signed distance from one pitch class to another, in -5..6.
int nearest_shift(int from_class, int to_class) noexcept {
  int shift = pitch_class(to_class - from_class);
  if (shift >= 7) shift -= 12;
  return shift;
}

std::uint8_t fold_into_midi_range(int pitch) noexcept {
  while (pitch < 0)
    pitch += 12;
  while (pitch > 127)
    pitch -= 12;
  return static_cast<std::uint8_t>(pitch);
}

// Bit i set when pitch class i is a chord tone.
unsigned chord_tone_mask(const Chord& chord) noexcept {
  const int root = chord.root % 12;
  // The root is a tone even for a quality outside the table, so a narrow search always ends.
  unsigned mask = 1u << root;
  for (const std::uint8_t interval : chord_quality_intervals(chord.quality)) {
    mask |= 1u << pitch_class(root + interval);
  }
  if (chord.bass) mask |= 1u << (*chord.bass % 12);
  return mask;
}

int nearest_chord_tone(int pitch, unsigned tones) noexcept {
  if (tones & (1u << pitch_class(pitch))) return pitch;
  // Upward first, so a tone equally far above and below wins from above.
  for (int distance = 1; distance <= 6; ++distance) {
    if (tones & (1u << pitch_class(pitch + distance))) return pitch + distance;
    if (tones & (1u << pitch_class(pitch - distance))) return pitch - distance;
  }
  return pitch;  // unreachable: the root is always among the tones
}

}  // namespace

ChordTrack::ChordTrack(std::vector<ChordEvent> events)
    : events_(detail::sort_keeping_last_at_each_position(
          std::move(events), [](const ChordEvent& a, const ChordEvent& b) {
            return starts_before(a.start_beat, b.start_beat);
          })) {}

ChordTrack ChordTrack::from_events(std::vector<ChordEvent> events) {
  return ChordTrack(std::move(events));
}

std::optional<Chord> ChordTrack::chord_at(double beat) const noexcept {
  if (!std::isfinite(beat)) return std::nullopt;
  const auto after = std::upper_bound(
      events_.begin(), events_.end(), beat,
      [](double value, const ChordEvent& event) { return starts_before(value, event.start_beat); });
  if (after == events_.begin()) return std::nullopt;
  return std::prev(after)->chord;
}

std::uint8_t map_pitch_to_chord(std::uint8_t pitch, std::uint8_t reference_root, const Chord& chord,
                                ChordFollow mode) noexcept {
  if (mode == ChordFollow::off) return pitch;
  const int root = chord.root % 12;
  const int transposed = pitch + nearest_shift(reference_root % 12, root);
  switch (mode) {
    case ChordFollow::parallel:
      return fold_into_midi_range(transposed);
    case ChordFollow::narrow:
      return fold_into_midi_range(nearest_chord_tone(transposed, chord_tone_mask(chord)));
    case ChordFollow::bass: {
      const int target = chord.bass ? *chord.bass % 12 : root;
      return fold_into_midi_range(transposed + nearest_shift(pitch_class(transposed), target));
    }
    case ChordFollow::off:
      break;
  }
  return pitch;
}

}  // namespace daw

#pragma once

// Quantize of recorded MIDI notes: a grid with swing and strength, and a humanize offset that
// is derived from a key text, so that the same note recorded again lands at the same place.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace daw::midi {

// Settings as the page sends them (keys "fractionOfBeat", "proportion", "swing",
// "humanizeBeats", "quantiseNoteOffs"). The defaults quantize nothing.
struct RecordingQuantizeSettings {
  // Largest humanize offset that sanitize lets through, in quarters.
  static constexpr double kMaxHumanizeBeats = 0.125;

  // Grid spacing in quarters; 0 switches the grid off.
  double fraction_of_beat = 0.0;
  // Strength: how far a position moves toward its grid line, 1 being all the way.
  double proportion = 1.0;
  // 0.5 is straight; otherwise every odd grid line moves by (swing - 0.5) * grid.
  double swing = 0.5;
  // Largest humanize offset in quarters.
  double humanize_beats = 0.0;
  // Whether note ends snap to the grid too.
  bool quantise_note_offs = false;

  // Brings every value into its range; nothing is rejected.
  static RecordingQuantizeSettings sanitize(const RecordingQuantizeSettings& settings);

  // Whether a released note goes through quantize_recorded_note at all.
  bool quantizes_recorded_notes() const {
    return (fraction_of_beat > 0.0 && proportion > 0.0) || humanize_beats > 0.0;
  }

  bool operator==(const RecordingQuantizeSettings&) const = default;
};

// The humanize offset of a key, in [-amplitude, +amplitude); 0 without a key or without a
// positive amplitude. The same key always gives the same offset.
double humanize_offset(std::optional<std::string_view> key, double amplitude);

// The key of a released note: the first recording track's id (empty without one), the note
// number and the start beat, joined by ":" ("track-1:60:1.5").
std::string recording_humanize_key(std::span<const std::string> track_ids, std::uint8_t note,
                                   double start_beat);

// Moves a position toward its grid line and adds the key's humanize offset. A grid-quantized
// or humanized position never goes below 0.
double quantize_position(double position, const RecordingQuantizeSettings& settings,
                         std::optional<std::string_view> key);

// Quantizes a recorded note's start and, when note ends are quantized, its end; returns the
// new (start, length).
std::pair<double, double> quantize_recorded_note(double start, double length,
                                                 const RecordingQuantizeSettings& settings,
                                                 std::optional<std::string_view> key);

}  // namespace daw::midi

#include "daw/midi/midi_recording_quantize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "daw/core/number_text.h"
#include "daw/core/saturating.h"

namespace daw::midi {
namespace {

// The smallest note length, and the nudge past the start, once the end is quantized.
constexpr double kMinQuantizedLength = 1.0 / 512.0;
// Biases that keep floating-point noise from flipping a position that sits on a grid line or
// halfway between two of them.
constexpr double kRoundHalfBias = 0.4999999999;
constexpr double kFloorBias = 1e-10;
constexpr double kCeilBias = 0.9999999999;

std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t hash = 0x811C9DC5u;
  for (const char c : text) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

// One step of the mulberry32 generator from the given state, as a number in [0, 1).
double mulberry32_unit(std::uint32_t state) {
  std::uint32_t h = state + 0x6D2B79F5u;
  std::uint32_t t = (h ^ (h >> 15)) * (h | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

// The grid line nearest to the position, with every odd line moved by the swing.
double swung_grid_target(double position, double grid, double swing) {
  const auto n = saturating_cast<std::int64_t>(std::floor(position / grid + kFloorBias));
  const double shift = (swing - 0.5) * grid;
  double best = 0.0;
  double best_distance = 0.0;
  bool have_best = false;
  for (const std::int64_t delta : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}}) {
    const std::int64_t index = saturating_add(n, delta);
    double line = static_cast<double>(index) * grid;
    if (index % 2 != 0) line += shift;
    const double distance = std::abs(line - position);
    // Strictly nearer only, so the lower index wins a tie.
    if (!have_best || distance < best_distance) {
      best = line;
      best_distance = distance;
      have_best = true;
    }
  }
  return best;
}

double not_below_zero(double value) {
  return value > 0.0 ? value : 0.0;
}

}  // namespace

RecordingQuantizeSettings RecordingQuantizeSettings::sanitize(
    const RecordingQuantizeSettings& settings) {
  RecordingQuantizeSettings out = settings;
  const double grid = settings.fraction_of_beat;
  out.fraction_of_beat = std::isfinite(grid) && grid >= 0.0 ? grid : 0.0;
  out.proportion =
      std::isfinite(settings.proportion) ? std::clamp(settings.proportion, 0.0, 1.0) : 1.0;
  out.swing = std::isfinite(settings.swing) ? std::clamp(settings.swing, 0.0, 1.0) : 0.5;
  const double humanize = settings.humanize_beats;
  out.humanize_beats =
      std::isfinite(humanize) && humanize >= 0.0 ? std::min(humanize, kMaxHumanizeBeats) : 0.0;
  return out;
}

double humanize_offset(std::optional<std::string_view> key, double amplitude) {
  // Written so that a NaN amplitude counts as none.
  if (!key || !(amplitude > 0.0)) return 0.0;
  const double unit = mulberry32_unit(fnv1a32(*key));
  return amplitude * (2.0 * unit - 1.0);
}

std::string recording_humanize_key(std::span<const std::string> track_ids, std::uint8_t note,
                                   double start_beat) {
  std::string key = track_ids.empty() ? std::string() : track_ids.front();
  key += ':';
  key += std::to_string(note);
  key += ':';
  key += number_text(start_beat);
  return key;
}

double quantize_position(double position, const RecordingQuantizeSettings& settings,
                         std::optional<std::string_view> key) {
  const double offset = humanize_offset(key, settings.humanize_beats);
  const double grid = settings.fraction_of_beat;
  const double strength = settings.proportion;
  if (grid > 0.0 && strength > 0.0) {
    const double target = settings.swing == 0.5
                              ? grid * std::floor(position / grid + kRoundHalfBias)
                              : swung_grid_target(position, grid, settings.swing);
    const double moved = strength >= 1.0 ? target : position + (target - position) * strength;
    return not_below_zero(offset + moved);
  }
  if (offset == 0.0) return position;
  return not_below_zero(position + offset);
}

std::pair<double, double> quantize_recorded_note(double start, double length,
                                                 const RecordingQuantizeSettings& settings,
                                                 std::optional<std::string_view> key) {
  const double grid = settings.fraction_of_beat;
  const double strength = settings.proportion;
  const bool humanize = settings.humanize_beats > 0.0;
  if (key) {
    if (grid > 0.0 && !humanize && !(strength > 0.0)) return {start, length};
    if (!(grid > 0.0)) {
      return {humanize ? quantize_position(start, settings, key) : start, length};
    }
  } else if (!(grid > 0.0 && strength > 0.0)) {
    return {start, length};
  }

  const double new_start = quantize_position(start, settings, key);
  if (!(strength > 0.0) || !settings.quantise_note_offs) return {new_start, length};

  const double end = start + length;
  const double end_line = grid * std::floor(end / grid + kCeilBias);
  double new_end = strength >= 1.0 ? end_line : end + (end_line - end) * strength;
  // An end that the quantize pulled onto or before the start moves to the next line after it.
  if (new_start >= new_end) {
    new_end = grid * std::floor((new_start + kMinQuantizedLength) / grid + kCeilBias);
  }
  return {new_start, std::max(new_end - new_start, kMinQuantizedLength)};
}

}  // namespace daw::midi

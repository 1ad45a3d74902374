/*
 * Decides whether a new project differs from the current one in timing or track structure: the
 * base bpm within single-precision tolerance, the tempo and meter points, the active arrangement,
 * the length, the default time signature, and each track's id, routing, mute, solo and plugin ids.
 * Clip contents and automation lanes are not compared. Lists count as equal only when they match
 * element by element in the same order, so a reordered list counts as a change.
 */
#include "korvanel/runtime/session/project_timing.h"

#include <cmath>
#include <limits>
#include <variant>

namespace korvanel::runtime {

namespace {

// bpm is stored in single precision.
constexpr double kBpmTolerance = std::numeric_limits<float>::epsilon();

bool same_tempo_point(const daw::TempoPoint& a, const daw::TempoPoint& b) {
  // Ids are the page's bookkeeping; NaN compares unequal.
  return a.beat == b.beat && a.bpm == b.bpm && a.curve == b.curve;
}

bool same_meter_point(const daw::TimeSignaturePoint& a, const daw::TimeSignaturePoint& b) {
  return a.bar == b.bar && a.numerator == b.numerator && a.denominator == b.denominator;
}

// Lists of different length differ at once; otherwise elements are compared pairwise by index, so
// a reordering counts as a difference.
template <typename T, typename Same>
bool same_lists(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool same_plugin_ids(const std::vector<project::TrackPlugin>& a,
                     const std::vector<project::TrackPlugin>& b) {
  // Only plugin ids are compared, so changed plugin settings under the same ids still count as the
  // same structure.
  return same_lists(a, b, [](const auto& x, const auto& y) { return x.id == y.id; });
}

bool same_structure(const project::MidiTrack& a, const project::MidiTrack& b) {
  return a.id == b.id && a.midi_output == b.midi_output && a.midi_channel == b.midi_channel &&
         a.mute == b.mute && a.solo == b.solo;
}

bool same_structure(const project::InstrumentTrack& a, const project::InstrumentTrack& b) {
  // Tracks without an instrument give nullopt, so two tracks without one compare equal.
  const auto instrument_id = [](const project::InstrumentTrack& track) {
    return track.instrument ? std::optional(track.instrument->id) : std::nullopt;
  };
  return a.id == b.id && instrument_id(a) == instrument_id(b) &&
         same_plugin_ids(a.effects, b.effects) &&
         same_plugin_ids(a.midi_processors, b.midi_processors) && a.mute == b.mute &&
         a.solo == b.solo;
}

bool same_structure(const project::AudioTrack& a, const project::AudioTrack& b) {
  // For audio tracks only the id and the solo flag are compared.
  return a.id == b.id && a.solo == b.solo;
}

bool same_track_structure(const project::Track& a, const project::Track& b) {
  // Checking the variant index first ensures that the std::get below asks for the type b actually
  // holds.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& track) {
        return same_structure(track, std::get<std::decay_t<decltype(track)>>(b));
      },
      a);
}

}  // namespace

bool project_timing_differs(const project::Project* current, const project::Project& next) {
  if (current == nullptr) return true;
  const project::ProjectModel& a = current->model;
  const project::ProjectModel& b = next.model;
  const double bpm_change = std::abs(static_cast<double>(a.bpm) - static_cast<double>(b.bpm));
  // The difference must be within float epsilon, about 1.19e-7; 120.0 against 120.0000001 counts
  // as the same tempo, 120.0 against 120.001 does not.
  if (!(bpm_change <= kBpmTolerance)) return true;  // NaN differs too
  if (!same_lists(a.tempo_map, b.tempo_map, same_tempo_point)) return true;
  if (!same_lists(a.time_signature_map, b.time_signature_map, same_meter_point)) return true;
  if (a.active_arrangement_id != b.active_arrangement_id || a.length_bars != b.length_bars ||
      a.time_signature.numerator != b.time_signature.numerator ||
      a.time_signature.denominator != b.time_signature.denominator) {
    return true;
  }
  // Tracks are compared in order, so moving a track counts as a change.
  return !same_lists(a.tracks, b.tracks, same_track_structure);
}

}  // namespace korvanel::runtime

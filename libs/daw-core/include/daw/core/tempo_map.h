#pragma once

// Musical time against real time. Positions are quarters (the document calls them beats) as
// doubles; real time is seconds or samples at a sample rate. A tempo map is built once from a
// list of tempo points and is then an immutable value that every owner copies.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace daw {

enum class TempoCurve : std::uint8_t {
  step = 0,    // the tempo holds up to the next point
  linear = 1,  // the tempo moves linearly, per quarter, to the next point's tempo
};

struct TempoPoint {
  std::string id;
  double beat = 0.0;  // quarters
  double bpm = 120.0;
  TempoCurve curve = TempoCurve::step;

  bool operator==(const TempoPoint&) const = default;
};

// A tempo the map can run at: finite and above 0. Others would stop time, run it backwards
// or make it jump.
constexpr bool is_usable_bpm(double bpm) {
  return bpm > 0.0 && bpm <= std::numeric_limits<double>::max();  // false for NaN
}

// Sorts by beat, lets a later point at the same beat replace an earlier one, anchors the
// list at beat 0 and makes every id unique. A point whose beat is NaN has no place on the
// timeline, and one whose tempo is not usable none on the tempo line: both are left out
// before sorting (so such a point replaces nothing).
std::vector<TempoPoint> normalize_tempo_points(std::span<const TempoPoint> points,
                                               double fallback_bpm);

class TempoMap {
 public:
  // fallback_bpm is used only when no point is given (120 when it is not a positive number).
  // A point whose tempo is not usable keeps its place but the conversions run it at the
  // tempo before it (the first point at the fallback), so positions never run backwards or
  // collapse to 0; bpm_at and points() still report the tempo as given, for the checks that
  // refuse it. A position beyond the sample range saturates there.
  TempoMap(std::span<const TempoPoint> points, double fallback_bpm);
  static TempoMap constant(double bpm);

  double quarters_to_seconds(double quarters) const;
  double seconds_to_quarters(double seconds) const;
  std::uint64_t quarters_to_samples(double quarters, std::uint32_t sample_rate) const;
  double samples_to_quarters(std::uint64_t sample_position, std::uint32_t sample_rate) const;
  double bpm_at(double quarters) const;

  // Appends to `out` the interior positions that split each tempo ramp inside [start, end)
  // into pieces no longer than `step` quarters. Nothing in `out` is sorted or removed.
  void ramp_subdivisions(double start, double end, double step, std::vector<double>& out) const;

  // The normalized points (ids empty) and the seconds from the first point to each point.
  std::vector<TempoPoint> points() const;
  std::vector<double> cumulative_seconds() const;
  bool is_constant() const { return constant_; }

  bool operator==(const TempoMap&) const = default;

 private:
  struct Segment {
    double beat;
    double bpm;
    TempoCurve curve;
    double slope;    // bpm per quarter for a ramp, 0 otherwise
    double seconds;  // cumulative seconds at `beat`
    double given_bpm;  // as the point had it; differs from bpm when that was not usable

    bool is_ramp() const { return slope != 0.0; }
    bool operator==(const Segment&) const = default;
  };

  std::size_t segment_at_quarters(double quarters) const;
  std::size_t segment_at_seconds(double seconds) const;

  std::vector<Segment> segments_;  // never empty
  bool constant_ = true;
};

}  // namespace daw

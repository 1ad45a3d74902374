/*
 * Converts between musical position in quarter notes, seconds and sample counts for a map built
 * from tempo points. Points are normalized first. Points with a NaN beat are dropped, and a later
 * point at the same beat replaces an earlier one. A point at beat 0 is added when the first point
 * lies later, and an empty list becomes one anchor at the fallback tempo. The constructor stores
 * one Segment per point, with the seconds elapsed at its start computed once. Each conversion is
 * then a binary search for the segment plus a closed-form step within it. A linear point ramps its
 * tempo to the next point's, so time within a ramp is a logarithm and its inverse an exponential.
 */
#include "daw/core/tempo_map.h"

#include <algorithm>
#include <cmath>

#include "daw/core/saturating.h"
#include "point_lists.h"

namespace daw {
namespace {

constexpr double kDefaultBpm = 120.0;

// Number of leading values that are <= x, for values sorted ascending. A NaN x counts none.
template <typename Values>
std::size_t count_not_greater(const Values& values, double x, auto key) {
  // Binary search for the first value greater than x. For beats {0, 4, 8}, x = 4 gives 2 and x =
  // -1 gives 0. A NaN x fails every <= test, so high shrinks to 0.
  std::size_t low = 0;
  std::size_t high = values.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (key(values[mid]) <= x) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Every unusable fallback is replaced by 120 bpm. The result feeds both the empty-list anchor and
// the replacement for an unusable first tempo.
double usable_fallback(double fallback_bpm) {
  return is_usable_bpm(fallback_bpm) ? fallback_bpm : kDefaultBpm;
}

enum class UnusableTempo { drop, keep };

std::vector<TempoPoint> normalize_points(std::span<const TempoPoint> points, double fallback,
                                         UnusableTempo unusable) {
  std::vector<TempoPoint> placed;
  placed.reserve(points.size());
  for (const auto& point : points) {
    if (std::isnan(point.beat)) continue;
    // normalize_tempo_points drops unusable tempos. TempoMap keeps them so that their beat still
    // starts a segment, and replaces the tempo later.
    if (unusable == UnusableTempo::drop && !is_usable_bpm(point.bpm)) continue;
    placed.push_back(point);
  }
  std::vector<TempoPoint> result = detail::sort_keeping_last_at_each_position(
      std::move(placed), [](const TempoPoint& a, const TempoPoint& b) { return a.beat < b.beat; });

  // With no point left, the result is a single step anchor at beat 0. This return skips id
  // assignment.
  if (result.empty()) {
    return {TempoPoint{"tempo-anchor", 0.0, fallback, TempoCurve::step}};
  }
  // The added beat-0 point copies the first tempo as a step. A first point at a negative beat gets
  // no anchor.
  if (result.front().beat > 0.0) {
    result.insert(result.begin(), TempoPoint{"", 0.0, result.front().bpm, TempoCurve::step});
  }

  // Ids are checked against the original input, including dropped points, so a generated id never
  // repeats an id the caller used.
  detail::assign_unique_point_ids(result, points, "tempo-anchor");
  return result;
}

}  // namespace

std::vector<TempoPoint> normalize_tempo_points(std::span<const TempoPoint> points,
                                               double fallback_bpm) {
  return normalize_points(points, usable_fallback(fallback_bpm), UnusableTempo::drop);
}

TempoMap::TempoMap(std::span<const TempoPoint> points, double fallback_bpm) {
  const double fallback = usable_fallback(fallback_bpm);
  std::vector<TempoPoint> normalized = normalize_points(points, fallback, UnusableTempo::keep);
  // Sorted now, so "the tempo before" is the previous point's. The given tempo stays for
  // bpm_at and points(), so that checks of the tempo still see it.
  std::vector<double> given_bpms;
  given_bpms.reserve(normalized.size());
  double previous_bpm = fallback;
  for (TempoPoint& point : normalized) {
    given_bpms.push_back(point.bpm);
    // An unusable tempo takes the tempo before it, so tempos 100, unusable, 140 play as 100, 100,
    // 140. given_bpms keeps what was given.
    if (!is_usable_bpm(point.bpm)) point.bpm = previous_bpm;
    previous_bpm = point.bpm;
  }
  segments_.reserve(normalized.size());
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const TempoPoint& point = normalized[i];
    double slope = 0.0;
    if (i + 1 < normalized.size()) {
      const TempoPoint& next = normalized[i + 1];
      const double span = next.beat - point.beat;
      // NaN tempos never compare equal, so they make a ramp as the rule says.
      if (point.curve == TempoCurve::linear && !(next.bpm == point.bpm) && span > 0.0) {
        // The slope is in bpm per quarter: going from 100 to 140 bpm over 8 quarters gives 5.
        slope = (next.bpm - point.bpm) / span;
      }
    }
    double seconds = 0.0;
    if (i > 0) {
      const Segment& previous = segments_.back();
      const double span = point.beat - previous.beat;
      // A step segment lasts span*60/bpm, so 4 quarters at 120 bpm take 2 s. A ramp integrates
      // 60/(bpm + slope*t) over the span.
      const double duration =
          previous.is_ramp()
              ? std::log1p(previous.slope * span / previous.bpm) * 60.0 / previous.slope
              : span * 60.0 / previous.bpm;
      seconds = previous.seconds + duration;
    }
    segments_.push_back(Segment{point.beat, point.bpm, point.curve, slope, seconds, given_bpms[i]});
  }
  const double first_bpm = segments_.front().bpm;
  // segments_ is never empty, because normalization always yields at least one point. constant_
  // compares effective tempos, so replaced unusable tempos do not break constancy.
  constant_ = std::all_of(segments_.begin(), segments_.end(),
                          [&](const Segment& segment) { return segment.bpm == first_bpm; });
}

TempoMap TempoMap::constant(double bpm) {
  return TempoMap({}, bpm);
}

std::size_t TempoMap::segment_at_quarters(double quarters) const {
  const std::size_t count =
      count_not_greater(segments_, quarters, [](const Segment& s) { return s.beat; });
  // Positions before the first segment, and NaN positions, use segment 0.
  return count == 0 ? 0 : count - 1;
}

std::size_t TempoMap::segment_at_seconds(double seconds) const {
  const std::size_t count =
      count_not_greater(segments_, seconds, [](const Segment& s) { return s.seconds; });
  return count == 0 ? 0 : count - 1;
}

double TempoMap::quarters_to_seconds(double quarters) const {
  // Non-finite or non-positive positions map to 0 s, so time is never negative.
  if (!std::isfinite(quarters) || quarters <= 0.0) return 0.0;
  const Segment& segment = segments_[segment_at_quarters(quarters)];
  const double offset = quarters - segment.beat;
  if (segment.is_ramp()) {
    return segment.seconds +
           std::log1p(offset * segment.slope / segment.bpm) * 60.0 / segment.slope;
  }
  return segment.seconds + offset * 60.0 / segment.bpm;
}

double TempoMap::seconds_to_quarters(double seconds) const {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0.0;
  const Segment& segment = segments_[segment_at_seconds(seconds)];
  const double elapsed = seconds - segment.seconds;
  if (segment.is_ramp()) {
    return segment.beat +
           std::expm1(elapsed * segment.slope / 60.0) * (segment.bpm / segment.slope);
  }
  // At 120 bpm, 3 s after the segment start is 6 quarters later.
  return elapsed * segment.bpm / 60.0 + segment.beat;
}

std::uint64_t TempoMap::quarters_to_samples(double quarters, std::uint32_t sample_rate) const {
  if (sample_rate == 0 || !std::isfinite(quarters)) return 0;
  // A constant map counts from quarter 0 whatever its first beat; normalization puts the
  // first point at 0 unless it is negative, so both ways agree.
  const double seconds =
      constant_ ? quarters * (60.0 / segments_.front().bpm) : quarters_to_seconds(quarters);
  // For example, 2 quarters at 120 bpm and 48000 Hz give 1 s, which is 48000 samples.
  const double samples = seconds * static_cast<double>(sample_rate);
  // A position beyond an extremely slow tempo is past every sample, not back at the start.
  if (!(samples > 0.0)) return 0;
  return saturating_cast<std::uint64_t>(std::round(samples));
}

double TempoMap::samples_to_quarters(std::uint64_t sample_position,
                                     std::uint32_t sample_rate) const {
  if (sample_rate == 0) return 0.0;
  const double seconds = static_cast<double>(sample_position) / static_cast<double>(sample_rate);
  // A constant map skips the segment search and scales by its first tempo.
  if (constant_) return (segments_.front().bpm / 60.0) * seconds;
  return seconds_to_quarters(seconds);
}

double TempoMap::bpm_at(double quarters) const {
  const std::size_t index = segment_at_quarters(quarters);
  const Segment& segment = segments_[index];
  // A step segment reports the tempo as given, even when the map plays a replacement.
  if (!segment.is_ramp()) return segment.given_bpm;
  const double next_beat = segments_[index + 1].beat;  // a ramp is never the last segment
  // Positions past the ramp's end, and NaN, read the tempo at the next point. A position before
  // the first point extrapolates the ramp backwards.
  const double position = std::isnan(quarters) ? next_beat : std::min(quarters, next_beat);
  return segment.bpm + (position - segment.beat) * segment.slope;
}

void TempoMap::ramp_subdivisions(double start, double end, double step,
                                 std::vector<double>& out) const {
  // An empty or reversed range, or a non-positive or NaN step, adds nothing.
  if (!(start < end) || !(step > 0.0)) return;
  for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
    if (!segments_[i].is_ramp()) continue;
    const double q0 = segments_[i].beat;
    const double q1 = segments_[i + 1].beat;
    const double low = std::max(q0, start);
    const double high = std::min(q1, end);
    if (!(low < high)) continue;
    const std::uint64_t pieces =
        std::max<std::uint64_t>(1, saturating_cast<std::uint64_t>(std::ceil((q1 - q0) / step)));
    const double width = (q1 - q0) / static_cast<double>(pieces);
    // Positions grow with j, so only the j around [low, high] can qualify; visiting just those
    // keeps a long ramp with a fine step from costing a loop over the whole ramp.
    const std::uint64_t first = std::max<std::uint64_t>(
        1, saturating_sub<std::uint64_t>(
               saturating_cast<std::uint64_t>(std::floor((low - q0) / width)), 1));
    // The estimated index range is widened by one on each side to absorb rounding. j stays within
    // 1..pieces-1, so the ramp's own ends are never emitted.
    const std::uint64_t last = std::min<std::uint64_t>(
        pieces - 1, saturating_add<std::uint64_t>(
                        saturating_cast<std::uint64_t>(std::ceil((high - q0) / width)), 1));
    for (std::uint64_t j = first; j <= last; ++j) {
      const double position = q0 + static_cast<double>(j) * width;
      // Only positions strictly inside both the ramp and the range are appended; out is not
      // cleared. A ramp from 0 to 10 with range 3 to 8 adds 5 and 7.5.
      if (low < position && position < high) out.push_back(position);
    }
  }
}

std::vector<TempoPoint> TempoMap::points() const {
  std::vector<TempoPoint> result;
  result.reserve(segments_.size());
  for (const auto& segment : segments_) {
    // Ids are left empty and tempos are the given ones, so a rebuilt list carries the unusable
    // tempos again.
    result.push_back(TempoPoint{"", segment.beat, segment.given_bpm, segment.curve});
  }
  return result;
}

std::vector<double> TempoMap::cumulative_seconds() const {
  std::vector<double> result;
  result.reserve(segments_.size());
  for (const auto& segment : segments_)
    result.push_back(segment.seconds);
  return result;
}

}  // namespace daw

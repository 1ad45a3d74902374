#pragma once

// Controller lanes as value streams. A lane is a list of points; the curve of a point shapes
// the segment that ends at it. Sampling walks the segments and fills curved ones with values
// every 1/24 of a quarter (the MIDI clock's resolution); the playback compiler rounds the
// values to the lane's range and emits the ones that change.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <span>

namespace daw::scheduler {

enum class CcCurveShape : std::uint8_t {
  Linear = 0,
  Hold = 1,  // the value jumps at the point
  Exp = 2,
  ExpInv = 3,
  SCurve = 4,
};

struct CcCurvePoint {
  double beat = 0.0;  // quarters
  double value = 0.0;
  CcCurveShape curve = CcCurveShape::Linear;

  bool operator==(const CcCurvePoint&) const = default;
};

// One value handed to the sampling callback. segment_end is the value of the point that ends
// the segment (for a point itself, its own value).
struct CcCurveSample {
  double beat = 0.0;
  double value = 0.0;
  bool intermediate = false;
  double segment_end = 0.0;

  bool operator==(const CcCurveSample&) const = default;
};

inline constexpr double kCcCurveStep = 1.0 / 24.0;
// Intermediate values one segment may produce. Only absurd spans (beyond a million quarters)
// reach it; their steps then widen so that a damaged project cannot stall the compiler.
inline constexpr double kMaxCcCurveStepsPerSegment = 1 << 24;

// Shapes the position f (0 at the segment's start, 1 at its end) by a curve. Hold gives 0 (the
// start value holds); a code outside the known shapes is linear.
double shape_curve_fraction(CcCurveShape shape, double f);

// Calls `callback` for the first point, then per following point for each intermediate value
// of a curved segment that changes value, then for the point itself. Points must be sorted by
// beat.
template <typename Callback>
requires std::invocable<Callback&, const CcCurveSample&>
void sample_midi_cc_curve(std::span<const CcCurvePoint> points, Callback&& callback) {
  if (points.empty()) return;
  callback(CcCurveSample{points.front().beat, points.front().value, false, points.front().value});
  for (std::size_t i = 1; i < points.size(); ++i) {
    const CcCurvePoint& from = points[i - 1];
    const CcCurvePoint& to = points[i];
    const double a = from.beat;
    const double b = to.beat;
    const double p = from.value;
    const double q = to.value;
    const double span = b - a;
    const bool moves = p != q || std::isnan(p) || std::isnan(q);
    // An infinite span would never end; at huge beats the step no longer moves t.
    if (span > 0.0 && std::isfinite(span) && to.curve != CcCurveShape::Hold && moves) {
      const double step = std::max(kCcCurveStep, span / kMaxCcCurveStepsPerSegment);
      for (double t = a + step; t < b;) {
        const double f = (t - a) / span;
        callback(CcCurveSample{t, p + shape_curve_fraction(to.curve, f) * (q - p), true, q});
        const double next = t + step;
        if (!(next > t)) break;
        t = next;
      }
    }
    callback(CcCurveSample{b, q, false, q});
  }
}

}  // namespace daw::scheduler

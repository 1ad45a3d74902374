/*
 * Maps a 0..1 progress fraction through the chosen curve shape. Hold always gives 0, and any shape
 * not listed falls back to linear.
 */
#include "daw/scheduler/midi_cc_curve.h"

#include <cmath>

namespace daw::scheduler {

namespace {
constexpr double kCurveExponent = 2.7;
}  // namespace

double shape_curve_fraction(CcCurveShape shape, double f) {
  switch (shape) {
    case CcCurveShape::Hold:
      return 0.0;
    case CcCurveShape::Exp:
      return f <= 0.0 ? 0.0 : std::pow(f, kCurveExponent);
    case CcCurveShape::ExpInv:
      return f >= 1.0 ? 1.0 : 1.0 - std::pow(1.0 - f, kCurveExponent);
    case CcCurveShape::SCurve:
      // This is a smoothstep: 0 at f=0, 0.5 at f=0.5 and 1 at f=1, with flat slopes at both ends.
      return (3.0 - 2.0 * f) * f * f;
    case CcCurveShape::Linear:
    default:
      return f;
  }
}

}  // namespace daw::scheduler

/*
 * Shapes automation curves and picks a clip's usable points. Curve names map to CcCurve,
 * shape_automation_curve bends a 0–1 fraction of the way between two points, and the selection
 * keeps in-range points sorted by beat. The bypass helpers find the clip's lane on its target
 * track and report whether that lane is bypassed.
 */
#include "korvanel/project/automation_clip.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace korvanel::project {

namespace {

// Shared by exp and expInv so the two curves mirror each other. At t = 0.5, exp gives 0.5^2.7 ≈
// 0.154 and expInv gives ≈ 0.846.
constexpr double kCurveExponent = 2.7;

}  // namespace

// Case-sensitive. An unknown or misspelled name, such as "Exp", plays as linear.
CcCurve automation_curve_from_text(std::string_view text) {
  if (text == "hold") return CcCurve::hold;
  if (text == "exp") return CcCurve::exp;
  if (text == "expInv") return CcCurve::exp_inv;
  if (text == "scurve") return CcCurve::scurve;
  return CcCurve::linear;
}

CcCurve automation_curve_of(const AutomationPoint& point) {
  return point.curve ? automation_curve_from_text(*point.curve) : CcCurve::linear;
}

double shape_automation_curve(CcCurve curve, double t) {
  switch (curve) {
    case CcCurve::hold:
      // Stays at the earlier point's value until the segment's end.
      return t >= 1.0 ? 1.0 : 0.0;
    case CcCurve::exp:
      // A negative base would make the fractional power NaN.
      return t <= 0.0 ? 0.0 : std::pow(t, kCurveExponent);
    case CcCurve::exp_inv:
      // The t >= 1 guard keeps the base 1 − t from going negative.
      return t >= 1.0 ? 1.0 : 1.0 - std::pow(1.0 - t, kCurveExponent);
    case CcCurve::scurve:
      // Smoothstep: 0 at t = 0, 0.5 at t = 0.5, 1 at t = 1.
      return t * t * (3.0 - 2.0 * t);
    case CcCurve::linear:
      break;
  }
  return t;
}

// Points with equal beats keep their clip order thanks to the stable sort. The pointers refer into
// clip.points and are valid only while that vector is unchanged.
void select_automation_points(const AutomationClip& clip,
                              std::vector<const AutomationPoint*>& out) {
  out.clear();
  for (const AutomationPoint& point : clip.points) {
    // Written so that a NaN beat or length fails the test.
    if (point.beat >= 0.0 && point.beat <= clip.length_beats) out.push_back(&point);
  }
  std::stable_sort(out.begin(), out.end(), [](const AutomationPoint* a, const AutomationPoint* b) {
    return a->beat < b->beat;
  });
}

std::vector<const AutomationPoint*> select_automation_points(const AutomationClip& clip) {
  std::vector<const AutomationPoint*> points;
  points.reserve(clip.points.size());
  select_automation_points(clip, points);
  return points;
}

bool automation_clip_lane_bypassed(const AutomationClip& clip,
                                   std::span<const AutomationLane> target_track_lanes) {
  // No lane id, a MIDI CC target, or a lane id not found on the track all count as not bypassed.
  if (!clip.lane_id || clip.target.kind == automation_kind::kMidiCc) return false;
  const auto lane =
      std::find_if(target_track_lanes.begin(), target_track_lanes.end(),
                   [&](const AutomationLane& candidate) { return candidate.id == *clip.lane_id; });
  return lane != target_track_lanes.end() && lane->bypass;
}

bool automation_clip_lane_bypassed(const AutomationClip& clip, std::span<const Track> tracks) {
  if (!clip.lane_id) return false;
  const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const Track& candidate) {
    return track_id(candidate) == clip.target.track_id;
  });
  if (track == tracks.end()) return false;
  // Every Track alternative is visited the same way, through its automation_lanes.
  return std::visit(
      [&](const auto& found) {
        return automation_clip_lane_bypassed(clip, found.automation_lanes);
      },
      *track);
}

}  // namespace korvanel::project

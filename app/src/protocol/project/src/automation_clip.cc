/*
 * Maps automation curve names to curve values, picks the points of a clip that lie within its
 * length in beat order, and tells whether a clip's target lane is bypassed. Point selection fills
 * a caller's vector with pointers into the clip's own points, so the result is only valid while
 * that list is unchanged. The bypass check has two overloads: one searches a track list for the
 * target track, then defers to the one that searches that track's lanes.
 */
#include "korvanel/project/automation_clip.h"

#include <algorithm>
#include <variant>

#include "daw/core/json/compiled_codec_definition.h"
#include "daw/core/json/enumeration.h"

namespace korvanel::project {

CcCurve automation_curve_from_text(std::string_view text) {
  // The curve's own names, so that the text and the controller lanes can never disagree.
  const auto& names = daw::json::enum_declaration<CcCurve>.names;
  const auto found = std::find(names.begin(), names.end(), text);
  // Unknown text, including an empty string, falls back to linear. The cast relies on each name's
  // position in the declaration matching its enumerator's value.
  return found == names.end() ? CcCurve::linear : static_cast<CcCurve>(found - names.begin());
}

CcCurve automation_curve_of(const AutomationPoint& point) {
  return point.curve ? automation_curve_from_text(*point.curve) : CcCurve::linear;
}

// The output is cleared first, so one vector can be reused across clips. The stable sort keeps
// equal beats in list order, e.g. two points at beat 2 stay as written.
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
  // A clip with no lane id, or one aimed at a MIDI CC, is never bypassed; a lane id that matches
  // none counts as not bypassed.
  if (!clip.lane_id || clip.target.kind == automation_kind::kMidiCc) return false;
  const auto lane =
      std::find_if(target_track_lanes.begin(), target_track_lanes.end(),
                   [&](const AutomationLane& candidate) { return candidate.id == *clip.lane_id; });
  return lane != target_track_lanes.end() && lane->bypass;
}

bool automation_clip_lane_bypassed(const AutomationClip& clip, std::span<const Track> tracks) {
  if (!clip.lane_id) return false;
  // A missing target track means not bypassed. The visit reaches the lanes of whichever track
  // alternative is held.
  const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const Track& candidate) {
    return track_id(candidate) == clip.target.track_id;
  });
  if (track == tracks.end()) return false;
  return std::visit(
      [&](const auto& found) {
        return automation_clip_lane_bypassed(clip, found.automation_lanes);
      },
      *track);
}

}  // namespace korvanel::project

template struct daw::json::CompiledCodec<korvanel::project::AutomationClip>;

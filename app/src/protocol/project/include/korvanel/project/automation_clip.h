#pragma once

// Automation as the arrangement stores it: a clip names what it drives (`AutomationTarget`),
// places a window on the timeline and carries normalized values at beats relative to its
// start. Points are kept exactly as given (any order, beats outside the clip, any curve text);
// the functions below apply the rules every consumer shares when it picks the points that play.
// Shaping the values between points is the playback compiler's, with the scheduler's curves.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/record.h"
#include "korvanel/project/automation_target.h"
#include "korvanel/project/clip_cc_lane.h"
#include "korvanel/project/track.h"
#include "korvanel/project/track_side_records.h"

namespace korvanel::project {

// One value of an automation curve. The curve text shapes the segment that ends here.
struct AutomationPoint {
  std::string id;
  double beat = 0.0;
  double value = 0.0;
  std::optional<std::string> curve;
  bool operator==(const AutomationPoint&) const = default;
};

// A missing "id" reads as the empty id (null does not), yet the array form must start with
// it. The id is always written, also when empty.
constexpr auto json_record(AutomationPoint*) {
  using daw::json::field;
  return daw::json::record<AutomationPoint>(
      "AutomationPoint", field("id", &AutomationPoint::id).default_if_missing(),
      field("beat", &AutomationPoint::beat), field("value", &AutomationPoint::value),
      field("curve", &AutomationPoint::curve).or_default().skip_if_none());
}

struct AutomationClip {
  std::string id;
  std::optional<std::string> name;
  AutomationTarget target;
  double start_beat = 0.0;
  double length_beats = 0.0;
  std::vector<AutomationPoint> points;
  // The automation lane of the target's track that the clip belongs to.
  std::optional<std::string> lane_id;
  bool operator==(const AutomationClip&) const = default;
};

// The array form must hold the name's slot (null for none); only the lane may be left off.
constexpr auto json_record(AutomationClip*) {
  using daw::json::field;
  return daw::json::record<AutomationClip>(
      "AutomationClip", field("id", &AutomationClip::id),
      field("name", &AutomationClip::name).skip_if_none(), field("target", &AutomationClip::target),
      field("startBeat", &AutomationClip::start_beat),
      field("lengthBeats", &AutomationClip::length_beats), field("points", &AutomationClip::points),
      field("laneId", &AutomationClip::lane_id).or_default().skip_if_none());
}

}  // namespace korvanel::project

// Compiled once, in automation_clip.cc, not in every unit that reads or writes the record.
template <>
struct daw::json::Codec<korvanel::project::AutomationClip>
    : daw::json::CompiledCodec<korvanel::project::AutomationClip> {};
extern template struct daw::json::CompiledCodec<korvanel::project::AutomationClip>;

namespace korvanel::project {

// A point's curve text as a controller lane curve, so that one sampler serves automation
// points and controller events alike: exactly one of the curve's JSON names ("linear", "hold",
// "exp", "expInv", "scurve"); any other text, another letter case included, is linear.
CcCurve automation_curve_from_text(std::string_view text);
// Absent is linear.
CcCurve automation_curve_of(const AutomationPoint& point);

// The points a consumer uses, in timeline order: those with 0 <= beat <= the clip's length
// (a NaN beat never qualifies), stably sorted by beat so that equal beats keep their stored
// order. The points are referred to, not copied; `out` is cleared first.
void select_automation_points(const AutomationClip& clip, std::vector<const AutomationPoint*>& out);
std::vector<const AutomationPoint*> select_automation_points(const AutomationClip& clip);

// Whether the clip is silenced by the lane it names. `target_track_lanes` are the automation
// lanes of the track named by the clip's target. Only a lane that exists and is bypassed
// silences; an unknown lane id is ignored, and controller ("midiCc") clips never go by lane.
bool automation_clip_lane_bypassed(const AutomationClip& clip,
                                   std::span<const AutomationLane> target_track_lanes);
// As above, finding the target's track (the first with its id) among `tracks`.
bool automation_clip_lane_bypassed(const AutomationClip& clip, std::span<const Track> tracks);

}  // namespace korvanel::project

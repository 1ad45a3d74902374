/*
 * Helpers behind the controller templates: point extraction from clip lanes and automation clips,
 * rounding into message ranges, and the ranges in which automation owns a controller. Points go
 * into caller-supplied vectors that are cleared first, so the templates reuse one buffer across
 * lanes and clips.
 */
#include "controller_points.h"

#include <algorithm>

namespace korvanel::playback {

namespace {

// Stable, so points on the same beat keep the lane's order.
void sort_by_beat(std::vector<CcCurvePoint>& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const CcCurvePoint& a, const CcCurvePoint& b) { return a.beat < b.beat; });
}

// Rounds half away from zero and clamps; NaN gives 0.
double rounded_in_range(double value, double top) {
  // Example: 63.5 rounds to 64, 200 clamps to 127, and -0.4 rounds to -0, which fails the > 0 test
  // and gives 0.
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0.0;
  return std::min(rounded, top);
}

std::uint8_t automation_cc_number(const project::AutomationClip& clip) {
  // A missing number gives 0; larger numbers keep their low 7 bits, so 130 becomes 2.
  return clip.target.cc_number.value_or(0) & 0x7F;
}

std::uint8_t automation_channel(const project::AutomationClip& clip, std::uint8_t track_channel) {
  // Only the low 4 bits are kept, so channel 17 becomes 1.
  return clip.target.channel.value_or(track_channel) & 0x0F;
}

}  // namespace

void clip_lane_points(const project::MidiClip& clip, const project::ClipCcLane& lane,
                      std::vector<CcCurvePoint>& out) {
  out.clear();
  for (const project::MidiCcEvent& event : lane.events) {
    // Events outside the clip by the shared in-clip rule are left out before sorting.
    if (!project::cc_event_in_clip(clip, event)) continue;
    out.push_back(
        CcCurvePoint{event.beat, static_cast<double>(event.value), curve_shape(event.curve)});
  }
  sort_by_beat(out);
}

void automation_clip_points(const project::AutomationClip& clip,
                            std::vector<const project::AutomationPoint*>& scratch,
                            std::vector<CcCurvePoint>& out) {
  project::select_automation_points(clip, scratch);
  out.clear();
  out.reserve(scratch.size());
  // No sort here: the shared selection already yields timeline order.
  for (const project::AutomationPoint* point : scratch) {
    out.push_back(
        CcCurvePoint{point->beat, point->value, curve_shape(project::automation_curve_of(*point))});
  }
}

std::uint16_t lane_message_value(double value, CcMessageType type) {
  const double top = type == CcMessageType::PitchBend ? 16383.0 : 127.0;
  return static_cast<std::uint16_t>(rounded_in_range(value, top));
}

std::uint8_t normalized_cc_value(double value) {
  // NaN fails both comparisons and is taken as 0.
  const double clamped = value > 0.0 ? std::min(value, 1.0) : 0.0;
  // Example: 0.5 scales to 63.5 and rounds to 64.
  return static_cast<std::uint8_t>(rounded_in_range(clamped * 127.0, 127.0));
}

std::vector<CcOverrideRange> cc_override_ranges(
    std::span<const project::AutomationClip* const> clips, std::uint8_t track_channel) {
  std::vector<CcOverrideRange> ranges;
  ranges.reserve(clips.size());
  for (const project::AutomationClip* clip : clips) {
    // A range ends at start plus length, and cc_overridden counts both ends as inside.
    ranges.push_back(CcOverrideRange{clip->start_beat, clip->start_beat + clip->length_beats,
                                     automation_cc_number(*clip),
                                     automation_channel(*clip, track_channel)});
  }
  return ranges;
}

bool cc_overridden(std::span<const CcOverrideRange> ranges, std::uint8_t cc_number, double time) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const CcOverrideRange& range) {
    return range.cc_number == cc_number && range.start_beat <= time && time <= range.end_beat;
  });
}

bool cc_overridden(std::span<const CcOverrideRange> ranges, std::uint8_t cc_number,
                   std::uint8_t channel, double time) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const CcOverrideRange& range) {
    return range.cc_number == cc_number && range.channel == channel && range.start_beat <= time &&
           time <= range.end_beat;
  });
}

}  // namespace korvanel::playback

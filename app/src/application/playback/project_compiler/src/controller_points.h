#pragma once

// Controller values from clip lanes and "midiCc" automation clips, shared by the instrument
// events (note_events.cc) and the messages for external outputs (midi_events.cc): the points
// that play, the sampled values rounded to the message's range with only the changes kept, the
// walks over a track's clip lanes and automation clips, and the ranges in which a track's
// automation takes a controller over from its clip lanes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/scheduler/midi_cc_curve.h"
#include "korvanel/project/automation_clip.h"
#include "korvanel/project/clip_cc_lane.h"
#include "korvanel/project/midi_clip.h"
#include "korvanel/project/shared_record.h"

namespace korvanel::playback {

using daw::scheduler::CcCurvePoint;
using daw::scheduler::CcCurveShape;
using project::CcMessageType;

// The document's curves and the sampler's shapes share their ordinals.
static_assert(static_cast<int>(project::CcCurve::linear) == static_cast<int>(CcCurveShape::Linear));
static_assert(static_cast<int>(project::CcCurve::hold) == static_cast<int>(CcCurveShape::Hold));
static_assert(static_cast<int>(project::CcCurve::exp) == static_cast<int>(CcCurveShape::Exp));
static_assert(static_cast<int>(project::CcCurve::exp_inv) ==
              static_cast<int>(CcCurveShape::ExpInv));
static_assert(static_cast<int>(project::CcCurve::scurve) == static_cast<int>(CcCurveShape::SCurve));

constexpr CcCurveShape curve_shape(project::CcCurve curve) {
  return static_cast<CcCurveShape>(static_cast<std::uint8_t>(curve));
}

// The lane's points inside the clip (0 <= beat <= length, both ends included), stably sorted
// by beat. `out` is cleared first.
void clip_lane_points(const project::MidiClip& clip, const project::ClipCcLane& lane,
                      std::vector<CcCurvePoint>& out);

// The automation clip's points that play, by the shared point rule, in timeline order.
// `scratch` and `out` are cleared first.
void automation_clip_points(const project::AutomationClip& clip,
                            std::vector<const project::AutomationPoint*>& scratch,
                            std::vector<CcCurvePoint>& out);

// A lane value in its message's range: rounded half away from zero, then clamped to 0..16383
// for pitch bend and 0..127 otherwise. A value that is not a number gives 0.
std::uint16_t lane_message_value(double value, CcMessageType type);

// A normalized automation value (0..1, clamped) as a 7-bit controller value, rounded half away
// from zero. A value that is not a number gives 0.
std::uint8_t normalized_cc_value(double value);

// Where a controller event of a clip lands on the timeline: the clip's start plus the beat,
// but never past the clip's end (a bound that is not a number is ignored).
inline double clip_event_time(double clip_start, double beat, double clip_end) {
  return std::fmin(clip_start + beat, clip_end);
}

// A timeline range in which an automation clip owns a controller: the controller number it
// drives (0 when it names none) and the channel it sends on (its own when given, else the
// track's; 4 bits).
struct CcOverrideRange {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::uint8_t cc_number = 0;
  std::uint8_t channel = 0;
};

// One range per "midiCc" automation clip, in the clips' order.
std::vector<CcOverrideRange> cc_override_ranges(
    std::span<const project::AutomationClip* const> clips, std::uint8_t track_channel);

// Whether a control change of `cc_number` at `time` falls in a range of that controller (both
// ends included). Instruments have one channel, so it is not compared.
bool cc_overridden(std::span<const CcOverrideRange> ranges, std::uint8_t cc_number, double time);
// The same, counting only ranges on `channel`.
bool cc_overridden(std::span<const CcOverrideRange> ranges, std::uint8_t cc_number,
                   std::uint8_t channel, double time);

// Samples a lane's points and calls `emit(beat, value)` for the first point, each point and
// each interpolated value that changes the message value.
template <typename Emit>
void sample_lane_values(std::span<const CcCurvePoint> points, CcMessageType type, Emit&& emit) {
  std::optional<std::uint16_t> last;
  daw::scheduler::sample_midi_cc_curve(points, [&](const daw::scheduler::CcCurveSample& sample) {
    const std::uint16_t value = lane_message_value(sample.value, type);
    if (sample.intermediate && last == value) return;
    emit(sample.beat, value);
    last = value;
  });
}

// Samples an automation clip's points and calls `emit(beat, value)` with 7-bit values. An
// interpolated value is left out when it repeats the last value or already equals the value
// the segment ends on (the end point comes anyway).
template <typename Emit>
void sample_automation_values(std::span<const CcCurvePoint> points, Emit&& emit) {
  std::optional<std::uint8_t> last;
  daw::scheduler::sample_midi_cc_curve(points, [&](const daw::scheduler::CcCurveSample& sample) {
    const std::uint8_t value = normalized_cc_value(sample.value);
    if (sample.intermediate &&
        (last == value || value == normalized_cc_value(sample.segment_end))) {
      return;
    }
    emit(sample.beat, value);
    last = value;
  });
}

// Samples the controller lanes of the clips that play (takes are skipped) and calls
// `emit(clip, lane, time, value)` for each value kept, at its time on the timeline.
template <typename Emit>
void sample_clip_lanes(std::span<const project::SharedRecord<project::MidiClip>> clips,
                       Emit&& emit) {
  std::vector<CcCurvePoint> points;
  for (const project::SharedRecord<project::MidiClip>& shared_clip : clips) {
    const project::MidiClip& clip = *shared_clip;
    if (project::is_take(clip)) continue;
    const double clip_end = clip.start_beat + clip.length_beats;
    for (const project::ClipCcLane& lane : project::playback_cc_lanes(clip)) {
      clip_lane_points(clip, lane, points);
      sample_lane_values(points, lane.message_type, [&](double beat, std::uint16_t value) {
        emit(clip, lane, clip_event_time(clip.start_beat, beat, clip_end), value);
      });
    }
  }
}

// Samples "midiCc" automation clips and calls `emit(index, time, value)` for each 7-bit value
// kept, `index` being the clip's position in `clips`.
template <typename Emit>
void sample_cc_automation(std::span<const project::AutomationClip* const> clips, Emit&& emit) {
  std::vector<const project::AutomationPoint*> scratch;
  std::vector<CcCurvePoint> points;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const project::AutomationClip& clip = *clips[i];
    automation_clip_points(clip, scratch, points);
    const double clip_end = clip.start_beat + clip.length_beats;
    sample_automation_values(points, [&](double beat, std::uint8_t value) {
      emit(i, clip_event_time(clip.start_beat, beat, clip_end), value);
    });
  }
}

}  // namespace korvanel::playback

#pragma once

// Controller values from clip lanes and "midiCc" automation clips, shared by the instrument
// events (note_events.cc) and the messages for external outputs (midi_events.cc): the points
// that play, the sampled values rounded to the message's range with only the changes kept, and
// the ranges in which a track's automation takes a controller over from its clip lanes.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/scheduler/midi_cc_curve.h"
#include "korvanel/project/automation_clip.h"
#include "korvanel/project/clip_cc_lane.h"
#include "korvanel/project/midi_clip.h"

namespace korvanel::playback {

using daw::scheduler::CcCurvePoint;
using project::CcMessageType;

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

// The controller number a "midiCc" automation clip drives (0 when it names none).
std::uint8_t automation_cc_number(const project::AutomationClip& clip);
// The channel it sends on: its own when given, else the track's; 4 bits.
std::uint8_t automation_channel(const project::AutomationClip& clip, std::uint8_t track_channel);

// A timeline range in which an automation clip owns a controller.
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

}  // namespace korvanel::playback

/*
 * Moves the transport's position, measured in quarters. The advance methods turn a clock reading
 * into a target position through the tempo map, and step_to decides whether the target wraps the
 * loop, reaches the end and stops, or simply advances, updating position and status. seek and
 * set_loop pass every input through clamp_position, so stored positions stay within 0 and the end.
 */
#include "daw/transport/transport_state.h"

#include <algorithm>
#include <cmath>

namespace daw::transport {

TransportState TransportState::create(double bpm, double end_position) {
  TransportState state;
  state.tempo_map = TempoMap::constant(bpm);
  state.end_position = end_position;
  return state;
}

double TransportState::clamp_position(double quarters) const {
  if (std::isnan(quarters)) return 0.0;
  // A NaN end allows only 0, and a negative end is raised to 0, so std::clamp always gets a lower
  // bound not above its upper bound.
  const double upper = std::isnan(end_position) ? 0.0 : std::max(end_position, 0.0);
  return std::clamp(quarters, 0.0, upper);
}

TransportStep TransportState::advance_by_seconds(double elapsed_seconds) {
  if (status != TransportStatus::Playing) return std::monostate{};
  // Converting the position to seconds, adding the time and converting back honours tempo changes
  // along the way. At 120 bpm, quarter 1 is 0.5 s; adding 0.5 s gives 1 s, which is quarter 2.
  // Negative time counts as 0.
  const double seconds = tempo_map.quarters_to_seconds(position) + std::max(elapsed_seconds, 0.0);
  return step_to(tempo_map.seconds_to_quarters(seconds));
}

TransportStep TransportState::advance_to_samples(std::uint64_t sample_position,
                                                 std::uint32_t sample_rate) {
  if (status != TransportStatus::Playing || sample_rate == 0) return std::monostate{};
  return step_to(tempo_map.samples_to_quarters(sample_position, sample_rate));
}

TransportStep TransportState::wrapped_to_samples(std::uint64_t sample_position,
                                                 std::uint32_t sample_rate) {
  if (status != TransportStatus::Playing || sample_rate == 0) return std::monostate{};
  const double old = position;
  // The clock already wrapped, so the target is taken as is. delta is the quarters from the old
  // position to the loop end plus those from the loop start to the target, each at least 0. Old 7,
  // loop [4, 8), target 5 gives 1 + 1 = 2.
  const double next = clamp_position(tempo_map.samples_to_quarters(sample_position, sample_rate));
  const double delta = std::max(loop_end - old, 0.0) + std::max(next - loop_start, 0.0);
  position = next;
  return transport_step::LoopWrap{loop_end, delta, loop_start, next};
}

TransportStep TransportState::step_to(double new_position) {
  const double old = position;
  const double delta = std::max(new_position - old, 0.0);
  // A wrap needs the loop on, a loop end crossed in this very step (old before it, target at or
  // after it), and a loop of positive length. A transport already past the loop end plays on.
  if (loop_enabled && new_position >= loop_end && loop_end > old && loop_end > loop_start) {
    const double length = loop_end - loop_start;
    double past = new_position - loop_end;
    // The overshoot is reduced only when it spans a whole loop: from 7, plus 11 quarters, is 18;
    // the overshoot of 10 mod 4 is 2, so the position is 6.
    if (past >= length) past = std::fmod(past, length);
    position = loop_start + past;
    return transport_step::LoopWrap{loop_end, delta, loop_start, position};
  }
  // The loop is checked first, so a loop lying before the end keeps wrapping; reaching the end
  // returns to the insertion marker.
  if (new_position >= end_position) {
    position = insertion_marker;
    status = TransportStatus::Stopped;
    return transport_step::End{end_position};
  }
  position = new_position;
  return transport_step::Advance{new_position, delta};
}

void TransportState::seek(double quarters) {
  position = clamp_position(quarters);
  // The insertion marker follows every seek, so End returns to the last sought position.
  insertion_marker = position;
}

void TransportState::set_loop(bool enabled, double start, double end) {
  loop_enabled = enabled;
  loop_start = clamp_position(start);
  loop_end = clamp_position(end);
}

}  // namespace daw::transport

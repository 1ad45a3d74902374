#pragma once

// Where the transport stands and how it moves: positions are quarters, converted to real time
// through the tempo map. Every position it takes in is kept within 0 and the end position.
// Plain value owned by the engine thread.

#include <cstdint>
#include <limits>
#include <variant>

#include "daw/core/tempo_map.h"

namespace daw::transport {

enum class TransportStatus : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

namespace transport_step {

// The transport moved on to `position`, `delta` quarters further.
struct Advance {
  double position = 0.0;
  double delta = 0.0;
  bool operator==(const Advance&) const = default;
};

// The end position was reached: the transport went back to the insertion marker and stopped.
struct End {
  double end_position = 0.0;
  bool operator==(const End&) const = default;
};

// The loop end was passed: the transport goes on at `position` inside the loop.
struct LoopWrap {
  double loop_end = 0.0;
  double delta = 0.0;
  double loop_start = 0.0;
  double position = 0.0;
  bool operator==(const LoopWrap&) const = default;
};

}  // namespace transport_step

// No step (not playing, or an external clock without a rate) is the monostate.
using TransportStep = std::variant<std::monostate, transport_step::Advance, transport_step::End,
                                   transport_step::LoopWrap>;

struct TransportState {
  TempoMap tempo_map = TempoMap::constant(120.0);
  double position = 0.0;
  double insertion_marker = 0.0;
  double end_position = std::numeric_limits<double>::infinity();
  double loop_start = 0.0;
  double loop_end = 0.0;
  bool loop_enabled = false;
  TransportStatus status = TransportStatus::Stopped;

  static TransportState create(double bpm, double end_position);

  // Internal clock: `elapsed_seconds` of real time passed since the last advance.
  TransportStep advance_by_seconds(double elapsed_seconds);
  // External clock: the device stands at `sample_position`; nothing when the rate is 0.
  TransportStep advance_to_samples(std::uint64_t sample_position, std::uint32_t sample_rate);
  // External clock that went back to the loop start by itself at the loop end and now
  // stands at `sample_position` in the new pass; nothing when the rate is 0.
  TransportStep wrapped_to_samples(std::uint64_t sample_position, std::uint32_t sample_rate);

  // Position and insertion marker both move to `quarters`, kept within range.
  void seek(double quarters);
  void set_loop(bool enabled, double start, double end);

  // `quarters` within [0, end position]; NaN counts as 0.
  double clamp_position(double quarters) const;
  double seconds_at(double quarters) const { return tempo_map.quarters_to_seconds(quarters); }

 private:
  TransportStep step_to(double new_position);
};

}  // namespace daw::transport

#pragma once

#include <cstdint>

namespace korvanel::runtime {

// Where the audio callback's clock stands, read together: the transport position, the jump
// (PlayFrom or Seek) it last applied, and the samples its loop wraps sent it back since.
struct TransportReading {
  std::uint64_t position = 0;
  std::uint64_t jump = 0;
  std::uint64_t loop_offset = 0;
  bool operator==(const TransportReading&) const = default;
};

// Where a jump's loop offset starts. Instrument MIDI is placed by the transport position plus
// the loop offset, so MIDI queued for a jump never falls due before the audio thread takes
// that jump, and the engine can queue a jump's first window ahead of the jump itself.
constexpr std::uint64_t jump_loop_base(std::uint64_t jump) {
  return (jump % (std::uint64_t{1} << 23)) << 40;
}

// Whether two counts of samples played (position plus loop offset) belong to the same jump.
constexpr bool same_jump(std::uint64_t played, std::uint64_t other) {
  return played >> 40 == other >> 40;
}

}  // namespace korvanel::runtime

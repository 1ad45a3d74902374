#pragma once

// The inner loops of the converters. The read position advances by an exact fraction
// (the reduced from_rate / to_rate), so it never drifts over long files and the sinc
// converter can precompute one filter per distinct fractional position.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace daw::audio_graph::resampler_kernels {

// How far the read position moves per output frame: `whole` input frames plus
// `phase` / `den` of one.
struct Step {
  std::uint64_t whole = 0;
  std::uint64_t phase = 0;
  std::uint64_t den = 1;
};

// The input position of the next output frame: frame `index` plus `phase` / `den`.
struct Position {
  std::int64_t index = 0;
  std::uint64_t phase = 0;
};

inline void advance(Position& position, const Step& step) {
  position.index += static_cast<std::int64_t>(step.whole);
  position.phase += step.phase;
  if (position.phase >= step.den) {
    position.phase -= step.den;
    ++position.index;
  }
}

// Interleaved stereo input frames [first, end), stored contiguously from `frames`.
struct InputWindow {
  const float* frames = nullptr;
  std::int64_t first = 0;
  std::int64_t end = 0;
};

// Input frames each converter reads around position index i: i − before .. i + after.
inline constexpr std::int64_t kSincTapsBefore = 63;
inline constexpr std::int64_t kSincTapsAfter = 64;
inline constexpr std::int64_t kCubicTapsBefore = 1;
inline constexpr std::int64_t kCubicTapsAfter = 2;

// Both run functions write output frames to `out` while the taps of the next position lie
// inside `window` and fewer than `limit` frames were written, advance `position` past each
// frame written and return the count. The caller keeps `position.index − before` inside
// the window.
std::size_t run_cubic(const InputWindow& window, Position& position, const Step& step, float* out,
                      std::size_t limit);

// The instruction-set levels the sinc loops are built for. The kernel runs the best one the
// CPU has; tests pick each level the CPU can run.
enum class SimdLevel : std::uint8_t { Generic, Avx2Fma, Avx512 };
SimdLevel best_simd_level();

class SincKernel {
 public:
  // Rational steps with at most this many distinct phases get one exact filter per phase;
  // others interpolate between two table rows per output frame.
  static constexpr std::uint64_t kMaxPhaseFilters = 2048;

  SincKernel(double cutoff, const Step& step, SimdLevel level = best_simd_level());

  std::size_t run(const InputWindow& window, Position& position, const Step& step, float* out,
                  std::size_t limit) const;

  using RunFunction = std::size_t (*)(const float* rows, const InputWindow& window,
                                      Position& position, const Step& step, float* out,
                                      std::size_t limit);

 private:
  RunFunction run_ = nullptr;
  // Filters of 128 taps, each tap stored twice so that it lines up with interleaved stereo
  // input: per phase (den rows) or the table (oversampling + 1 rows).
  std::vector<float> rows_;
};

}  // namespace daw::audio_graph::resampler_kernels

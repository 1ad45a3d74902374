// The windowed-sinc converter's filter table and inner loops.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "daw/audio_graph/resampler.h"
#include "resampler_kernels.h"

namespace daw::audio_graph::resampler_kernels {
namespace {

constexpr std::size_t kTaps = Resampler::kSincLength;
constexpr std::size_t kOversampling = Resampler::kSincOversampling;
// Each tap is stored twice, once per interleaved channel.
constexpr std::size_t kRowFloats = 2 * kTaps;
constexpr double kHalfLength = static_cast<double>(kTaps) / 2.0;

static_assert(kSincTapsBefore + kSincTapsAfter + 1 == static_cast<std::int64_t>(kTaps));

// The squared Blackman window over [-64, 64] input frames.
double window_squared(double u) {
  if (std::abs(u) >= kHalfLength) return 0.0;
  const double x = std::numbers::pi * u / kHalfLength;
  const double w = 0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
  return w * w;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Table rows p = 0 .. oversampling: the filter for an output position p / oversampling
// past an input frame. Tap k weighs input frame index − 63 + k, which lies
// p / oversampling + 63 − k frames before the output position. Each row is scaled to a
// gain of exactly 1 at DC, so no phase carries a DC ripple.
std::vector<double> build_table(double cutoff) {
  std::vector<double> table((kOversampling + 1) * kTaps);
  for (std::size_t p = 0; p <= kOversampling; ++p) {
    double* row = table.data() + p * kTaps;
    double sum = 0.0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      const double u = static_cast<double>(p) / static_cast<double>(kOversampling) +
                       static_cast<double>(kSincTapsBefore) - static_cast<double>(k);
      row[k] = window_squared(u) * sinc(cutoff * u);
      sum += row[k];
    }
    for (std::size_t k = 0; k < kTaps; ++k)
      row[k] /= sum;
  }
  return table;
}

// Every conversion up (and between equal rates) uses the full cutoff: its table, whose sines
// and cosines cost about as much as converting a few seconds of audio, is built once per
// process. Lower cutoffs depend on the ratio and are built for each kernel.
const std::vector<double>& table_for(double cutoff, std::vector<double>& own) {
  if (cutoff == Resampler::kSincCutoff) {
    static const std::vector<double> full_band = build_table(Resampler::kSincCutoff);
    return full_band;
  }
  own = build_table(cutoff);
  return own;
}

void store_row(const double* taps, float* out) {
  for (std::size_t k = 0; k < kTaps; ++k) {
    out[2 * k] = static_cast<float>(taps[k]);
    out[2 * k + 1] = static_cast<float>(taps[k]);
  }
}

// Generic vectors: each clone lowers them to its widest registers.
typedef float Float16 __attribute__((vector_size(64)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 16;

[[gnu::always_inline]] inline void load(Float16& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

// Sums the even lanes (left) and the odd lanes (right).
[[gnu::always_inline]] inline void reduce(const Float16& acc, float& left, float& right) {
  const Float8 half = __builtin_shufflevector(acc, acc, 0, 1, 2, 3, 4, 5, 6, 7) +
                      __builtin_shufflevector(acc, acc, 8, 9, 10, 11, 12, 13, 14, 15);
  const Float4 quarter = __builtin_shufflevector(half, half, 0, 1, 2, 3) +
                         __builtin_shufflevector(half, half, 4, 5, 6, 7);
  left = quarter[0] + quarter[2];
  right = quarter[1] + quarter[3];
}

const float* taps_start(const InputWindow& window, const Position& position) {
  return window.frames + 2 * (position.index - kSincTapsBefore - window.first);
}

constexpr std::size_t kBlocks = kRowFloats / kLanes;

// One output frame from the taps in `h`: the same sums in the same order wherever it is
// called from, so the order in which frames are computed never shows in the output.
[[gnu::always_inline]] inline void convolve(const Float16 (&h)[kBlocks], const float* x,
                                            float* out) {
  Float16 acc0{};
  Float16 acc1{};
#pragma GCC unroll 8
  for (std::size_t b = 0; b < kBlocks; b += 2) {
    Float16 x0, x1;
    load(x0, x + b * kLanes);
    load(x1, x + (b + 1) * kLanes);
    acc0 += x0 * h[b];
    acc1 += x1 * h[b + 1];
  }
  reduce(acc0 + acc1, out[0], out[1]);
}

// Frames `den` apart share a phase and lie `whole × den + phase` input frames apart. The
// frames the window serves are taken phase by phase, so each filter is read once per window
// and then held in registers (or at least in the first-level cache) instead of streaming
// every filter of the table past each frame.
[[gnu::always_inline]] inline std::size_t run_per_phase(const float* rows,
                                                        const InputWindow& window,
                                                        Position& position, const Step& step,
                                                        float* out, std::size_t limit) {
  Position last = position;
  std::size_t count = 0;
  while (count < limit && last.index + kSincTapsAfter < window.end) {
    advance(last, step);
    ++count;
  }
  const auto den = static_cast<std::size_t>(step.den);
  const std::size_t period = std::min(den, count);
  const auto stride = static_cast<std::size_t>(2 * (step.whole * step.den + step.phase));
  Position first = position;
  for (std::size_t r = 0; r < period; ++r) {
    const float* row = rows + first.phase * kRowFloats;
    Float16 h[kBlocks];
#pragma GCC unroll 16
    for (std::size_t b = 0; b < kBlocks; ++b)
      load(h[b], row + b * kLanes);
    const float* x = taps_start(window, first);
    std::size_t offset = 0;
    for (std::size_t k = r; k < count; k += den, offset += stride)
      convolve(h, x + offset, out + 2 * k);
    advance(first, step);
  }
  position = last;
  return count;
}

// Where a position falls in the table: between `row` and the row after it.
struct TablePoint {
  std::size_t row;
  float fraction;
};

[[gnu::always_inline]] inline TablePoint table_point(const Position& position, double scale) {
  const double where = static_cast<double>(position.phase) * scale;
  const auto row = static_cast<std::size_t>(where);
  return {row, static_cast<float>(where - static_cast<double>(row))};
}

// kFrames consecutive output frames that fall between the same two table rows: each row
// block is loaded once for all of them. Each frame's sums are those of a frame computed
// alone.
template <std::size_t kFrames>
[[gnu::always_inline]] inline void convolve_between(const float* h0,
                                                    const float* const (&x)[kFrames],
                                                    const float (&fraction)[kFrames], float* out) {
  const float* h1 = h0 + kRowFloats;
  Float16 acc0[kFrames]{};
  Float16 acc1[kFrames]{};
  for (std::size_t j = 0; j < kRowFloats; j += kLanes) {
    Float16 a, b;
    load(a, h0 + j);
    load(b, h1 + j);
    for (std::size_t f = 0; f < kFrames; ++f) {
      Float16 xv;
      load(xv, x[f] + j);
      acc0[f] += xv * a;
      acc1[f] += xv * b;
    }
  }
  for (std::size_t f = 0; f < kFrames; ++f) {
    float left0, right0, left1, right1;
    reduce(acc0[f], left0, right0);
    reduce(acc1[f], left1, right1);
    out[2 * f] = left0 + fraction[f] * (left1 - left0);
    out[2 * f + 1] = right0 + fraction[f] * (right1 - right0);
  }
}

// Positions that creep through the phases (rates a hair apart) keep the same two rows for
// many frames in a row, so frames are taken in pairs where they share them.
[[gnu::always_inline]] inline std::size_t run_interpolated(const float* rows,
                                                           const InputWindow& window,
                                                           Position& position, const Step& step,
                                                           float* out, std::size_t limit) {
  const double scale = static_cast<double>(kOversampling) / static_cast<double>(step.den);
  std::size_t written = 0;
  while (written < limit && position.index + kSincTapsAfter < window.end) {
    const TablePoint here = table_point(position, scale);
    const float* h0 = rows + here.row * kRowFloats;
    Position next = position;
    advance(next, step);
    if (written + 1 < limit && next.index + kSincTapsAfter < window.end) {
      const TablePoint there = table_point(next, scale);
      if (there.row == here.row) {
        convolve_between<2>(h0, {taps_start(window, position), taps_start(window, next)},
                            {here.fraction, there.fraction}, out + 2 * written);
        written += 2;
        position = next;
        advance(position, step);
        continue;
      }
    }
    convolve_between<1>(h0, {taps_start(window, position)}, {here.fraction}, out + 2 * written);
    ++written;
    position = next;
  }
  return written;
}

// One copy of each loop per instruction-set level, chosen when the kernel is built. Plain
// function pointers rather than resolver functions: those run before sanitizers start.
#if defined(__x86_64__) && defined(__GNUC__)
#define KVL_DEFINE_RUNS(suffix, target_attribute)                                         \
  target_attribute std::size_t run_per_phase_##suffix(                                    \
      const float* rows, const InputWindow& window, Position& position, const Step& step, \
      float* out, std::size_t limit) {                                                    \
    return run_per_phase(rows, window, position, step, out, limit);                       \
  }                                                                                       \
  target_attribute std::size_t run_interpolated_##suffix(                                 \
      const float* rows, const InputWindow& window, Position& position, const Step& step, \
      float* out, std::size_t limit) {                                                    \
    return run_interpolated(rows, window, position, step, out, limit);                    \
  }
// The float features of the x86-64-v4 and -v3 levels, named one by one: Clang takes neither
// level's name in a target attribute nor in __builtin_cpu_supports.
KVL_DEFINE_RUNS(v4, [[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx2,fma")]])
KVL_DEFINE_RUNS(v3, [[gnu::target("avx2,fma")]])
#undef KVL_DEFINE_RUNS
#endif

SincKernel::RunFunction pick_run(bool per_phase, SimdLevel level) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (level == SimdLevel::Avx512) return per_phase ? run_per_phase_v4 : run_interpolated_v4;
  if (level == SimdLevel::Avx2Fma) return per_phase ? run_per_phase_v3 : run_interpolated_v3;
#endif
  (void)level;
  return per_phase ? run_per_phase : run_interpolated;
}

}  // namespace

SimdLevel best_simd_level() {
#if defined(__x86_64__) && defined(__GNUC__)
  // The float features of the x86-64-v4 and -v3 levels, named one by one: Clang takes neither
  // level's name in __builtin_cpu_supports.
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
    return SimdLevel::Avx512;
  if (v3) return SimdLevel::Avx2Fma;
#endif
  return SimdLevel::Generic;
}

SincKernel::SincKernel(double cutoff, const Step& step, SimdLevel level) {
  std::vector<double> own_table;
  const std::vector<double>& table = table_for(cutoff, own_table);
  const bool per_phase = step.den <= kMaxPhaseFilters;
  // A level beyond the CPU's would stop the program on its first instruction.
  run_ = pick_run(per_phase, std::min(level, best_simd_level()));
  if (!per_phase) {
    rows_.resize((kOversampling + 1) * kRowFloats);
    for (std::size_t p = 0; p <= kOversampling; ++p)
      store_row(table.data() + p * kTaps, rows_.data() + p * kRowFloats);
    return;
  }
  // One filter per phase q / den, linearly interpolated between the two table rows around
  // it, in double precision before rounding to float.
  rows_.resize(step.den * kRowFloats);
  std::vector<double> taps(kTaps);
  for (std::uint64_t q = 0; q < step.den; ++q) {
    const double where =
        static_cast<double>(q) * static_cast<double>(kOversampling) / static_cast<double>(step.den);
    const auto row = static_cast<std::size_t>(where);
    const double fraction = where - static_cast<double>(row);
    const double* lower = table.data() + row * kTaps;
    const double* upper = lower + kTaps;
    for (std::size_t k = 0; k < kTaps; ++k)
      taps[k] = lower[k] + fraction * (upper[k] - lower[k]);
    store_row(taps.data(), rows_.data() + q * kRowFloats);
  }
}

std::size_t SincKernel::run(const InputWindow& window, Position& position, const Step& step,
                            float* out, std::size_t limit) const {
  return run_(rows_.data(), window, position, step, out, limit);
}

}  // namespace daw::audio_graph::resampler_kernels

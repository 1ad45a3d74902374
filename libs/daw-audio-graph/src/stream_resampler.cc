#include "daw/audio_graph/stream_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "daw/core/fatal.h"

namespace daw::audio_graph {
namespace {

constexpr std::size_t kTaps = StreamResampler::kSincLength;
constexpr std::size_t kRows = StreamResampler::kOversampling;
constexpr double kHalfLength = static_cast<double>(kTaps) / 2.0;
// Tap k of the filter for position t weighs input frame floor(t) − kTapsBefore + k.
constexpr std::int64_t kTapsBefore = static_cast<std::int64_t>(kTaps) / 2 - 1;
constexpr std::int64_t kTapsAfter = static_cast<std::int64_t>(kTaps) / 2;

// Positions are fixed point, 32 fractional bits: integer sums give the same frame indices
// in input_frames_next() and in every instruction-set copy of the loop, and the long run
// does not drift. The top 8 fraction bits pick the table row, the other 24 interpolate.
constexpr int kFractionBits = 32;
constexpr std::uint64_t kOne = std::uint64_t{1} << kFractionBits;
constexpr int kRowShift = kFractionBits - 8;
static_assert(kRows == 256);
constexpr float kRowFractionScale = 1.0f / static_cast<float>(1u << kRowShift);

// Ratios beyond these would lose the step's precision or need more input per chunk than
// any sample rate pair asks.
constexpr double kMinRatio = 1.0 / 256.0;
constexpr double kMaxRatio = 256.0;
// Checks against the range forgive rounding of a ratio computed as factor × base.
constexpr double kRangeTolerance = 1e-9;
// Channel buffers larger than this (in samples) are refused: only absurd chunks get there.
constexpr std::size_t kMaxBufferSamples = std::size_t{1} << 28;

// The Blackman-Harris window squared, centred: 1 at u = 0, about 0 at |u| = 64.
double window_squared(double u) {
  if (std::abs(u) >= kHalfLength) return 0.0;
  const double x = std::numbers::pi * u / kHalfLength;
  const double w = 0.35875 + 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) +
                   0.01168 * std::cos(3.0 * x);
  return w * w;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Row p (0 .. 256) is the filter for a position p / 256 past an input frame; each row is
// scaled to a gain of exactly 1 at DC. Stored as the rows 0 .. 255 and, beside them, the
// difference to the next row, so that interpolating is one multiply-add per tap.
void build_table(double cutoff, std::vector<float>& rows, std::vector<float>& slopes) {
  std::vector<double> table((kRows + 1) * kTaps);
  for (std::size_t p = 0; p <= kRows; ++p) {
    double* row = table.data() + p * kTaps;
    double sum = 0.0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      const double u = static_cast<double>(p) / static_cast<double>(kRows) +
                       static_cast<double>(kTapsBefore) - static_cast<double>(k);
      row[k] = window_squared(u) * sinc(cutoff * u);
      sum += row[k];
    }
    for (std::size_t k = 0; k < kTaps; ++k)
      row[k] /= sum;
  }
  rows.resize(kRows * kTaps);
  slopes.resize(kRows * kTaps);
  for (std::size_t i = 0; i < kRows * kTaps; ++i) {
    rows[i] = static_cast<float>(table[i]);
    slopes[i] = static_cast<float>(table[i + kTaps] - table[i]);
  }
}

std::int64_t fixed_step(double ratio) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(kOne) / ratio));
}

// Position of output frame i of a chunk that starts at `position` with `step` and adds
// `delta` to the step after every frame.
std::uint64_t position_at(std::uint64_t position, std::int64_t step, std::int64_t delta,
                          std::uint64_t i) {
  const auto n = static_cast<std::int64_t>(i);
  const std::int64_t ramp = n > 1 ? delta * (n * (n - 1) / 2) : 0;
  return position + static_cast<std::uint64_t>(n * step + ramp);
}

struct Run {
  const float* rows;
  const float* slopes;
  const float* const* input;  // channel buffers, position 0 at their first frame
  float* const* output;
  std::size_t channels;
  std::size_t frames;
  std::uint64_t position;
  std::int64_t step;
  std::int64_t delta;
};

// Generic vectors: each instruction-set copy lowers them to its widest registers.
typedef float Float16 __attribute__((vector_size(64)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 16;
static_assert(kTaps % (2 * kLanes) == 0);

[[gnu::always_inline]] inline void load(Float16& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline float sum(const Float16& v) {
  const Float8 half = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                      __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
  const Float4 quarter = __builtin_shufflevector(half, half, 0, 1, 2, 3) +
                         __builtin_shufflevector(half, half, 4, 5, 6, 7);
  return (quarter[0] + quarter[2]) + (quarter[1] + quarter[3]);
}

// Two channels share the interpolated filter; two accumulators per channel keep the
// multiply-add chains short.
[[gnu::always_inline]] inline void dot_pair(const float* h, const float* dh, float fraction,
                                            const float* left, const float* right,
                                            float& out_left, float& out_right) {
  Float16 l0{}, l1{}, r0{}, r1{};
  for (std::size_t j = 0; j < kTaps; j += 2 * kLanes) {
    Float16 h0, h1, d0, d1, x0, x1, y0, y1;
    load(h0, h + j);
    load(h1, h + j + kLanes);
    load(d0, dh + j);
    load(d1, dh + j + kLanes);
    load(x0, left + j);
    load(x1, left + j + kLanes);
    load(y0, right + j);
    load(y1, right + j + kLanes);
    const Float16 ha = h0 + fraction * d0;
    const Float16 hb = h1 + fraction * d1;
    l0 += x0 * ha;
    l1 += x1 * hb;
    r0 += y0 * ha;
    r1 += y1 * hb;
  }
  out_left = sum(l0 + l1);
  out_right = sum(r0 + r1);
}

[[gnu::always_inline]] inline float dot_one(const float* h, const float* dh, float fraction,
                                            const float* x) {
  Float16 a0{}, a1{};
  for (std::size_t j = 0; j < kTaps; j += 2 * kLanes) {
    Float16 h0, h1, d0, d1, x0, x1;
    load(h0, h + j);
    load(h1, h + j + kLanes);
    load(d0, dh + j);
    load(d1, dh + j + kLanes);
    load(x0, x + j);
    load(x1, x + j + kLanes);
    a0 += x0 * (h0 + fraction * d0);
    a1 += x1 * (h1 + fraction * d1);
  }
  return sum(a0 + a1);
}

[[gnu::always_inline]] inline void run_chunk(const Run& run) {
  std::uint64_t position = run.position;
  std::int64_t step = run.step;
  for (std::size_t i = 0; i < run.frames; ++i) {
    const auto first = static_cast<std::size_t>(
        static_cast<std::int64_t>(position >> kFractionBits) - kTapsBefore);
    const auto fraction = static_cast<std::uint32_t>(position);
    const std::size_t row = fraction >> kRowShift;
    const float between =
        static_cast<float>(fraction & ((1u << kRowShift) - 1)) * kRowFractionScale;
    const float* h = run.rows + row * kTaps;
    const float* dh = run.slopes + row * kTaps;
    std::size_t c = 0;
    for (; c + 1 < run.channels; c += 2) {
      dot_pair(h, dh, between, run.input[c] + first, run.input[c + 1] + first,
               run.output[c][i], run.output[c + 1][i]);
    }
    if (c < run.channels) run.output[c][i] = dot_one(h, dh, between, run.input[c] + first);
    position += static_cast<std::uint64_t>(step);
    step += run.delta;
  }
}

using RunFunction = void (*)(const Run& run);

void run_generic(const Run& run) {
  run_chunk(run);
}

// One copy of the loop per instruction-set level, chosen once per converter. Plain
// function pointers rather than resolver functions: those run before sanitizers start.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx2,fma")]] void run_v4(const Run& run) {
  run_chunk(run);
}
[[gnu::target("avx2,fma")]] void run_v3(const Run& run) {
  run_chunk(run);
}
#endif

RunFunction pick_run() {
#if defined(__x86_64__) && defined(__GNUC__)
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
    return run_v4;
  if (v3) return run_v3;
#endif
  return run_generic;
}

std::string ratio_text(double ratio) {
  return std::to_string(ratio);
}

}  // namespace

struct StreamResampler::State {
  RunFunction run = nullptr;
  std::vector<float> rows;
  std::vector<float> slopes;
  std::size_t channels = 0;
  double min_ratio = 1.0;
  double max_ratio = 1.0;
  // The ratio the next chunk ramps to.
  double ratio_to = 1.0;
  std::int64_t step_from = 0;
  std::int64_t step_to = 0;
  std::size_t chunk = 0;
  std::size_t chunk_max = 0;
  std::size_t input_max = 0;
  // Per channel `capacity` frames; frame 0 is the oldest still needed. `filled` frames hold
  // input; a negative count is input still to skip (steps wider than the filter).
  std::size_t capacity = 0;
  std::vector<float> buffers;
  std::vector<float*> input_pointers;
  std::vector<float*> output_pointers;
  std::int64_t filled = 0;
  std::uint64_t position = 0;

  std::int64_t step_delta() const {
    return (step_to - step_from) / static_cast<std::int64_t>(chunk);
  }
  // Input frames the next chunk needs so that the taps of its last frame are buffered.
  std::size_t needed() const {
    const std::uint64_t last = position_at(position, step_from, step_delta(), chunk - 1);
    const std::int64_t end = static_cast<std::int64_t>(last >> kFractionBits) + kTapsAfter + 1;
    return end > filled ? static_cast<std::size_t>(end - filled) : 0;
  }
};

StreamResampler::StreamResampler(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;
StreamResampler::~StreamResampler() = default;

Expected<StreamResampler, std::string> StreamResampler::create(double ratio,
                                                               double max_relative_ratio,
                                                               std::size_t chunk_frames,
                                                               std::size_t channels) {
  if (!std::isfinite(ratio) || !(ratio > 0.0)) {
    return fail("resample ratio must be finite and greater than 0, got " + ratio_text(ratio));
  }
  if (!std::isfinite(max_relative_ratio) || !(max_relative_ratio >= 1.0)) {
    return fail("relative ratio range must be at least 1, got " + ratio_text(max_relative_ratio));
  }
  if (channels == 0) return fail("at least one channel is needed");
  if (chunk_frames == 0) return fail("the chunk must hold at least one frame");
  const double min_ratio = ratio / max_relative_ratio;
  const double max_ratio = ratio * max_relative_ratio;
  if (min_ratio < kMinRatio || max_ratio > kMaxRatio) {
    return fail("resample ratios from " + ratio_text(min_ratio) + " to " +
                ratio_text(max_ratio) + " lie outside " + ratio_text(kMinRatio) + " .. " +
                ratio_text(kMaxRatio));
  }
  // The widest step, one fixed-point unit over for the rounding of fixed_step().
  const double widest = static_cast<double>(fixed_step(min_ratio) + 1) / static_cast<double>(kOne);
  const double input_max = std::ceil(static_cast<double>(chunk_frames) * widest) + 2.0;
  const double capacity = input_max + static_cast<double>(kTaps) + 8.0;
  if (capacity * static_cast<double>(channels) > static_cast<double>(kMaxBufferSamples)) {
    return fail("a chunk of " + std::to_string(chunk_frames) + " frames of " +
                std::to_string(channels) + " channels needs too large buffers");
  }

  auto state = std::make_unique<State>();
  state->run = pick_run();
  // Below a ratio of 1 the output's Nyquist frequency is the lower one.
  build_table(kCutoff * std::min(ratio, 1.0), state->rows, state->slopes);
  state->channels = channels;
  state->min_ratio = min_ratio;
  state->max_ratio = max_ratio;
  state->ratio_to = ratio;
  state->step_from = state->step_to = fixed_step(ratio);
  state->chunk = state->chunk_max = chunk_frames;
  state->input_max = static_cast<std::size_t>(input_max);
  // Whole cache lines per channel.
  state->capacity = (static_cast<std::size_t>(capacity) + 15) / 16 * 16;
  state->buffers.assign(state->capacity * channels, 0.0f);
  state->input_pointers.resize(channels);
  state->output_pointers.resize(channels);
  for (std::size_t c = 0; c < channels; ++c)
    state->input_pointers[c] = state->buffers.data() + c * state->capacity;
  // Start on silence: the first output frame sits kInputDelayFrames before the first input
  // frame, so every chunk, the first included, needs about chunk / ratio input frames.
  state->filled = static_cast<std::int64_t>(kTaps);
  state->position = static_cast<std::uint64_t>(kTaps - kInputDelayFrames) << kFractionBits;
  return StreamResampler(std::move(state));
}

std::size_t StreamResampler::input_frames_next() const noexcept {
  return state_->needed();
}
std::size_t StreamResampler::input_frames_max() const noexcept {
  return state_->input_max;
}
std::size_t StreamResampler::output_frames_max() const noexcept {
  return state_->chunk_max;
}
std::size_t StreamResampler::channels() const noexcept {
  return state_->channels;
}
double StreamResampler::ratio() const noexcept {
  return state_->ratio_to;
}
double StreamResampler::min_ratio() const noexcept {
  return state_->min_ratio;
}
double StreamResampler::max_ratio() const noexcept {
  return state_->max_ratio;
}
std::size_t StreamResampler::chunk_size() const noexcept {
  return state_->chunk;
}

Status StreamResampler::set_resample_ratio(double ratio, bool ramp) {
  State& state = *state_;
  if (!std::isfinite(ratio) || ratio < state.min_ratio * (1.0 - kRangeTolerance) ||
      ratio > state.max_ratio * (1.0 + kRangeTolerance)) {
    return fail("resample ratio " + ratio_text(ratio) + " outside the allowed range " +
                ratio_text(state.min_ratio) + " .. " + ratio_text(state.max_ratio));
  }
  state.ratio_to = ratio;
  state.step_to = fixed_step(std::clamp(ratio, state.min_ratio, state.max_ratio));
  if (!ramp) state.step_from = state.step_to;
  return {};
}

Status StreamResampler::set_chunk_size(std::size_t output_frames) {
  State& state = *state_;
  if (output_frames == 0 || output_frames > state.chunk_max) {
    return fail("chunk of " + std::to_string(output_frames) + " frames outside 1 .. " +
                std::to_string(state.chunk_max));
  }
  state.chunk = output_frames;
  return {};
}

Expected<StreamResampler::Processed, std::string> StreamResampler::process(
    std::span<const std::span<const float>> input, std::span<const std::span<float>> output) {
  State& state = *state_;
  if (input.size() != state.channels || output.size() != state.channels) {
    return fail("converter of " + std::to_string(state.channels) + " channels got " +
                std::to_string(input.size()) + " input and " + std::to_string(output.size()) +
                " output channels");
  }
  const std::size_t need = state.needed();
  if (need > state.input_max) fatal("stream resampler needs more input than its largest chunk");
  for (std::size_t c = 0; c < state.channels; ++c) {
    if (input[c].size() < need || output[c].size() < state.chunk) {
      return fail("channel " + std::to_string(c) + " holds " + std::to_string(input[c].size()) +
                  " input and " + std::to_string(output[c].size()) + " output frames, " +
                  std::to_string(need) + " and " + std::to_string(state.chunk) + " needed");
    }
  }

  // Append the new input after what is buffered (skipping what a wide step jumped over).
  const std::size_t skip = state.filled < 0 ? static_cast<std::size_t>(-state.filled) : 0;
  const std::size_t at = state.filled > 0 ? static_cast<std::size_t>(state.filled) : 0;
  if (at + need > state.capacity + skip) fatal("stream resampler buffer overrun");
  for (std::size_t c = 0; c < state.channels; ++c) {
    if (need > skip) {
      std::memcpy(state.input_pointers[c] + at, input[c].data() + skip,
                  (need - skip) * sizeof(float));
    }
    state.output_pointers[c] = output[c].data();
  }
  state.filled += static_cast<std::int64_t>(need);

  const std::int64_t delta = state.step_delta();
  state.run(Run{state.rows.data(), state.slopes.data(), state.input_pointers.data(),
                state.output_pointers.data(), state.channels, state.chunk, state.position,
                state.step_from, delta});

  // Keep the frames the next chunk's first taps read; move them to the front.
  const std::uint64_t end = position_at(state.position, state.step_from, delta, state.chunk);
  const std::int64_t keep_from = static_cast<std::int64_t>(end >> kFractionBits) - kTapsBefore;
  if (keep_from > 0) {
    const std::int64_t kept = state.filled - keep_from;
    if (kept > 0) {
      for (std::size_t c = 0; c < state.channels; ++c) {
        float* buffer = state.input_pointers[c];
        std::memmove(buffer, buffer + keep_from, static_cast<std::size_t>(kept) * sizeof(float));
      }
    }
    state.filled = kept;
    state.position = end - (static_cast<std::uint64_t>(keep_from) << kFractionBits);
  } else {
    state.position = end;
  }
  state.step_from = state.step_to;
  return Processed{need, state.chunk};
}

}  // namespace daw::audio_graph

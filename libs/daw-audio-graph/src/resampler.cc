/*
 * Converts interleaved audio with kChannels channels from one sample rate to another, using either
 * a sinc kernel or a cubic kernel. create checks the rates, reduces their ratio to an exact
 * fraction for stepping through the input, and sizes a buffer that holds history frames followed
 * by one chunk. resample_all copies the input through that buffer one chunk at a time. After each
 * chunk it shifts the buffer's last kHistoryFrames frames to the front, so the kernel can read
 * frames before the current chunk. resample_pcm wraps this for a whole clip: it sizes the output
 * with output_buffer_frames, converts, then trims the result.
 */
#include "daw/audio_graph/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"
#include "resampler_kernels.h"

namespace daw::audio_graph {

using resampler_kernels::InputWindow;
using resampler_kernels::Position;
using resampler_kernels::SincKernel;
using resampler_kernels::Step;

namespace {

// Input frames kept before each chunk: enough for the taps of any position that the
// previous chunk could not serve yet.
constexpr std::size_t kHistoryFrames = 128;
// The history must hold every tap around a position; otherwise a position left over from the
// previous chunk would read frames that were already shifted out.
static_assert(resampler_kernels::kSincTapsBefore + resampler_kernels::kSincTapsAfter <=
              static_cast<std::int64_t>(kHistoryFrames));

// The step is from_rate/to_rate in lowest terms, split into whole part, remainder and denominator.
// For 44100 → 48000 the gcd is 300, giving 147/160 = {0, 147, 160}. For 48000 → 44100 it gives
// 160/147 = {1, 13, 147}.
Step make_step(std::uint32_t from_rate, std::uint32_t to_rate) {
  const std::uint64_t divisor = std::gcd(from_rate, to_rate);
  const std::uint64_t num = from_rate / divisor;
  const std::uint64_t den = to_rate / divisor;
  return Step{num / den, num % den, den};
}

const char* quality_name(ResamplerQuality quality) {
  return quality == ResamplerQuality::Sinc ? "sinc" : "cubic";
}

}  // namespace

// Held behind a unique_ptr, so moving a Resampler moves this state as one object.
struct Resampler::State {
  ResamplerQuality quality = ResamplerQuality::Sinc;
  double ratio = 1.0;
  Step step;
  std::size_t delay = 0;
  std::size_t frames_max = 0;
  std::optional<SincKernel> sinc;
  // kHistoryFrames frames of history followed by one chunk, interleaved.
  std::vector<float> buffer;
};

Resampler::Resampler(std::unique_ptr<State> state) : state_(std::move(state)) {}
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

Expected<Resampler, std::string> Resampler::create(ResamplerQuality quality,
                                                   std::uint32_t from_rate, std::uint32_t to_rate) {
  // A zero input rate is rejected before the division. A zero output rate gives ratio 0, and the
  // `!(ratio > 0.0)` test rejects that and any NaN.
  if (from_rate == 0) return fail("input rate must be greater than 0");
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  if (!(ratio > 0.0)) {
    return fail("ratio must be greater than 0 (" + std::to_string(from_rate) + " Hz to " +
                std::to_string(to_rate) + " Hz)");
  }
  auto state = std::make_unique<State>();
  state->quality = quality;
  state->ratio = ratio;
  state->step = make_step(from_rate, to_rate);
  const double half_length = quality == ResamplerQuality::Sinc
                                 ? static_cast<double>(kSincLength) / 2.0
                                 : static_cast<double>(kCubicLength) / 2.0;
  // The delay is half the kernel length, measured in output frames and rounded down.
  state->delay = saturating_cast<std::size_t>(std::floor(half_length * ratio));
  // Two frames are added as headroom on top of a chunk's output at the highest relative ratio.
  state->frames_max = saturating_add<std::size_t>(
      saturating_cast<std::size_t>(
          std::ceil(static_cast<double>(kChunkFrames) * ratio * kMaxRelativeRatio)),
      2);
  if (quality == ResamplerQuality::Sinc) {
    // Below a ratio of 1 the output's Nyquist frequency is the lower one.
    const double cutoff = kSincCutoff * std::min(ratio, 1.0);
    state->sinc.emplace(cutoff, state->step);
  }
  // The buffer starts silent, so the first chunk's history reads as zeros.
  state->buffer.assign((kHistoryFrames + kChunkFrames) * kChannels, 0.0f);
  return Resampler(std::move(state));
}

Expected<Resampler, std::string> new_sinc_resampler(std::uint32_t from_rate,
                                                    std::uint32_t to_rate) {
  return Resampler::create(ResamplerQuality::Sinc, from_rate, to_rate);
}

Expected<Resampler, std::string> new_polynomial_resampler(std::uint32_t from_rate,
                                                          std::uint32_t to_rate) {
  return Resampler::create(ResamplerQuality::Cubic, from_rate, to_rate);
}

ResamplerQuality Resampler::quality() const {
  return state_->quality;
}
double Resampler::ratio() const {
  return state_->ratio;
}
std::size_t Resampler::output_delay() const {
  return state_->delay;
}
std::size_t Resampler::output_frames_max() const {
  return state_->frames_max;
}

// Rounds up, so a partial output frame counts as whole. For example, 1000 frames at 44100 → 48000
// gives ceil(1088.43) = 1089.
std::uint64_t Resampler::converted_frames(std::uint64_t input_frames) const {
  return saturating_cast<std::uint64_t>(
      std::ceil(static_cast<double>(input_frames) * state_->ratio));
}

// The buffer holds the converted length plus the delay plus one chunk's maximum output. The sums
// saturate, so an overflow still fails against kMaxOutputFrames instead of wrapping.
Expected<std::uint64_t, std::string> Resampler::output_buffer_frames(
    std::uint64_t input_frames) const {
  const std::uint64_t frames = saturating_add<std::uint64_t>(
      saturating_add<std::uint64_t>(state_->frames_max, state_->delay),
      converted_frames(input_frames));
  if (frames > kMaxOutputFrames) {
    return fail("output of " + std::to_string(frames) + " frames exceeds the limit of " +
                std::to_string(kMaxOutputFrames) + " frames");
  }
  return frames;
}

Expected<std::uint64_t, std::string> Resampler::resample_all(std::span<const float> input,
                                                             std::span<float> output) {
  State& state = *state_;
  const std::uint64_t input_frames = input.size() / kChannels;
  const std::uint64_t total = converted_frames(input_frames);
  if (output.size() / kChannels < total) {
    return fail("output holds " + std::to_string(output.size() / kChannels) + " frames, " +
                std::to_string(total) + " needed");
  }

  // Output frame m of the converter reads input position (m − delay) / ratio. The first
  // `delay` frames lie before the input's start: they are skipped rather than computed,
  // which leaves output frame 0 exactly on input frame 0.
  Position position;
  float* const chunk = state.buffer.data() + kHistoryFrames * kChannels;
  // Clearing the buffer again makes each call start from silence, whatever an earlier call left
  // behind.
  std::fill(state.buffer.begin(), state.buffer.end(), 0.0f);

  std::uint64_t written = 0;
  std::int64_t chunk_first = 0;
  while (written < total) {
    const auto chunk_start = static_cast<std::uint64_t>(chunk_first);
    const std::uint64_t available =
        chunk_start < input_frames
            ? std::min<std::uint64_t>(input_frames - chunk_start, kChunkFrames)
            : 0;
    if (available > 0) {
      std::memcpy(chunk, input.data() + chunk_start * kChannels,
                  available * kChannels * sizeof(float));
    }
    // Frames past the end of the input are zeroed, so the last chunks read silence rather than
    // stale samples.
    std::fill(chunk + available * kChannels, chunk + kChunkFrames * kChannels, 0.0f);

    // The window covers absolute input frames from chunk_first − kHistoryFrames up to chunk_first
    // + kChunkFrames.
    const InputWindow window{state.buffer.data(),
                             chunk_first - static_cast<std::int64_t>(kHistoryFrames),
                             chunk_first + static_cast<std::int64_t>(kChunkFrames)};
    const std::int64_t taps_before = state.quality == ResamplerQuality::Sinc
                                         ? resampler_kernels::kSincTapsBefore
                                         : resampler_kernels::kCubicTapsBefore;
    if (position.index - taps_before < window.first) fatal("resampler history overrun");

    float* out = output.data() + written * kChannels;
    const auto limit = static_cast<std::size_t>(total - written);
    // The kernel writes at most `limit` frames, so the output never goes past `total`.
    written += state.sinc ? state.sinc->run(window, position, state.step, out, limit)
                          : resampler_kernels::run_cubic(window, position, state.step, out, limit);

    // The chunk's tail becomes the next chunk's history.
    std::memmove(state.buffer.data(), state.buffer.data() + kChunkFrames * kChannels,
                 kHistoryFrames * kChannels * sizeof(float));
    chunk_first += static_cast<std::int64_t>(kChunkFrames);
  }
  return total;
}

Expected<std::vector<float>, DecodeError> resample_pcm(std::span<const float> samples,
                                                       std::uint32_t from_rate,
                                                       std::uint32_t to_rate, bool high_quality) {
  // Equal rates return a plain copy, and this check comes before the zero-rate check, so 0 → 0 is
  // also copied.
  if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());
  const std::uint64_t frames = samples.size() / Resampler::kChannels;
  if (frames == 0) return std::vector<float>{};
  if (from_rate == 0) return Unexpected(DecodeError::resample("input sample rate is 0"));

  const ResamplerQuality quality = high_quality ? ResamplerQuality::Sinc : ResamplerQuality::Cubic;
  const std::string name = std::string(quality_name(quality)) + " resampler";
  auto resampler = high_quality ? new_sinc_resampler(from_rate, to_rate)
                                : new_polynomial_resampler(from_rate, to_rate);
  if (!resampler) {
    return Unexpected(DecodeError::resample(name + " construction: " + resampler.error()));
  }

  const auto buffer_frames = resampler->output_buffer_frames(frames);
  if (!buffer_frames) {
    return Unexpected(DecodeError::resample(name + " conversion: " + buffer_frames.error()));
  }
  std::vector<float> output(*buffer_frames * Resampler::kChannels, 0.0f);
  // A trailing partial frame is dropped by taking only whole frames.
  const auto converted =
      resampler->resample_all(samples.first(frames * Resampler::kChannels), output);
  if (!converted) {
    return Unexpected(DecodeError::resample(name + " conversion: " + converted.error()));
  }
  // The min keeps the size within the buffer even if the reported count were larger.
  output.resize(std::min<std::uint64_t>(*converted * Resampler::kChannels, output.size()));
  // Short inputs at large ratios leave most of the buffer unused; give it back.
  if (output.capacity() - output.size() > output.size() / 8) output.shrink_to_fit();
  return output;
}

}  // namespace daw::audio_graph

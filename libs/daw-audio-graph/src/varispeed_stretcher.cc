#include "daw/audio_graph/varispeed_stretcher.h"

#include <algorithm>

#include "daw/core/saturating.h"

namespace daw::audio_graph {

VarispeedStretcher::VarispeedStretcher(StretchLatency latency)
    : latency_(latency), delay_(saturating_mul<std::uint64_t>(latency.output, kChannels), 0.0F) {}

void VarispeedStretcher::clear_stream() {
  last_[0] = 0.0F;
  last_[1] = 0.0F;
  std::fill(delay_.begin(), delay_.end(), 0.0F);
  delay_head_ = 0;
}

void VarispeedStretcher::reset() {
  ++reset_count_;
  clear_stream();
}

void VarispeedStretcher::process(std::span<const float> input, std::span<float> output) {
  ++process_count_;
  run(input, output.data(), output.size() / kChannels);
}

void VarispeedStretcher::seek(std::span<const float> input, double playback_rate) {
  ++seek_count_;
  last_seek_rate_ = playback_rate;
  last_seek_frames_ = input.size() / kChannels;
  clear_stream();
  run(input, nullptr, input.size() / kChannels);
}

void VarispeedStretcher::run(std::span<const float> input, float* output,
                             std::uint64_t out_frames) {
  const std::uint64_t in_frames = input.size() / kChannels;
  const std::uint64_t delay_frames = delay_.size() / kChannels;
  // Position (j + 1) × n / m as quotient and remainder, advanced by n per output frame.
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (std::uint64_t j = 0; j < out_frames; ++j) {
    remainder += in_frames;
    quotient += remainder / out_frames;
    remainder %= out_frames;
    float frame[kChannels];
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      // quotient is at most n here, so index quotient − 1 lies in [−1, n − 1].
      const float a = quotient == 0 ? last_[c] : input[(quotient - 1) * kChannels + c];
      if (remainder == 0) {
        frame[c] = a;
      } else {
        const float b = input[quotient * kChannels + c];
        const auto f =
            static_cast<float>(static_cast<double>(remainder) / static_cast<double>(out_frames));
        frame[c] = a + (b - a) * f;
      }
    }
    float* destination = output == nullptr ? nullptr : output + j * kChannels;
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      float value = frame[c];
      if (delay_frames > 0) {
        float& slot = delay_[delay_head_ * kChannels + c];
        std::swap(value, slot);
      }
      if (destination != nullptr) destination[c] = value;
    }
    if (delay_frames > 0) delay_head_ = (delay_head_ + 1) % delay_frames;
  }
  if (in_frames > 0) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      last_[c] = input[(in_frames - 1) * kChannels + c];
    }
  }
}

}  // namespace daw::audio_graph

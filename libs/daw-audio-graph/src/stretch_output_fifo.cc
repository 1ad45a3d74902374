#include "daw/audio_graph/stretch_output_fifo.h"

#include <cmath>

#include "daw/core/fatal.h"

namespace daw::audio_graph {

namespace {

// Output frames over which the distance from the cushion is averaged, and the correction
// each frame of distance beyond the slack asks for.
constexpr double kFillFrames = 4096.0;
constexpr double kFillGain = 0.00005;

}  // namespace

StretchOutputFifo::StretchOutputFifo(std::uint64_t cushion_frames, std::uint64_t capacity_frames)
    : cushion_(cushion_frames), capacity_(capacity_frames) {
  if (capacity_ <= cushion_) fatal("stretch output fifo: capacity not above the cushion");
  frames_.assign(capacity_ * kChannels, 0.0F);
}

void StretchOutputFifo::restart() {
  read_ = 0;
  level_ = 0;
  received_ = false;
  awaiting_output_ = true;
  fill_error_ = 0.0;
}

void StretchOutputFifo::keep_cushion() {
  if (received_) awaiting_output_ = false;
  keep_last(cushion_);
}

std::span<float> StretchOutputFifo::write_run(std::uint64_t frames) {
  const std::uint64_t wanted = std::min(frames, capacity_);
  if (level_ + wanted > capacity_) drop_oldest(level_ + wanted - capacity_);
  const std::uint64_t write = (read_ + level_) % capacity_;
  const std::uint64_t run = std::min(wanted, capacity_ - write);
  return std::span<float>(frames_).subspan(write * kChannels, run * kChannels);
}

void StretchOutputFifo::commit(std::uint64_t frames) {
  level_ += frames;
  if (frames > 0) received_ = true;
}

void StretchOutputFifo::push(const float* left, const float* right, std::uint64_t frames) {
  while (frames > 0) {
    const std::span<float> run = write_run(frames);
    const std::uint64_t n = run.size() / kChannels;
    for (std::uint64_t i = 0; i < n; ++i) {
      run[i * kChannels] = left[i];
      run[i * kChannels + 1] = right[i];
    }
    commit(n);
    left += n;
    right += n;
    frames -= n;
  }
}

void StretchOutputFifo::serve(std::span<float> output) {
  const std::uint64_t out_frames = output.size() / kChannels;
  const auto out_end = output.begin() + static_cast<std::ptrdiff_t>(out_frames * kChannels);
  if (awaiting_output_) {
    if (!received_) {
      std::fill(output.begin(), out_end, 0.0F);
      return;
    }
    awaiting_output_ = false;
    keep_last(std::max(level_, cushion_ + out_frames));
  }

  const std::uint64_t served = std::min(out_frames, level_);
  pop(output.data(), served);
  if (served < out_frames) {
    ++underruns_;
    std::fill(output.begin() + static_cast<std::ptrdiff_t>(served * kChannels), out_end, 0.0F);
  }
  const double decay = std::exp(-static_cast<double>(out_frames) / kFillFrames);
  fill_error_ = fill_error_ * decay +
                (1.0 - decay) * (static_cast<double>(level_) - static_cast<double>(cushion_));
}

double StretchOutputFifo::fill_correction(double slack_below, double slack_above) const {
  const double below = slack_below * static_cast<double>(cushion_);
  const double above = slack_above * static_cast<double>(cushion_);
  double distance = 0.0;
  if (fill_error_ < -below) distance = fill_error_ + below;
  if (fill_error_ > above) distance = fill_error_ - above;
  return std::clamp(distance * kFillGain, -kMaxCorrection, kMaxCorrection);
}

void StretchOutputFifo::drop_oldest(std::uint64_t frames) {
  frames = std::min(frames, level_);
  read_ = (read_ + frames) % capacity_;
  level_ -= frames;
}

void StretchOutputFifo::pop(float* destination, std::uint64_t frames) {
  while (frames > 0) {
    const std::uint64_t run = std::min(frames, capacity_ - read_);
    std::copy_n(frames_.data() + read_ * kChannels, run * kChannels, destination);
    destination += run * kChannels;
    read_ = (read_ + run) % capacity_;
    level_ -= run;
    frames -= run;
  }
}

void StretchOutputFifo::keep_last(std::uint64_t frames) {
  frames = std::min(frames, capacity_);
  if (level_ > frames) drop_oldest(level_ - frames);
  while (level_ < frames) {
    read_ = (read_ + capacity_ - 1) % capacity_;
    frames_[read_ * kChannels] = 0.0F;
    frames_[read_ * kChannels + 1] = 0.0F;
    ++level_;
  }
}

}  // namespace daw::audio_graph

#pragma once

// A reference time stretcher over SoundTouch (WSOLA), for the clip source benchmark only.
// It honours the TimeStretcher contract the same way the Rubber Band one does: all input is
// pushed through the library, the output goes through a FIFO that starts with a cushion of
// silence, and each call takes exactly the requested frames from it. The tempo follows the
// caller's input/output frame ratio, nudged so that the FIFO stays near its cushion.
// Unlike the real stretchers it may allocate while it runs (SoundTouch grows its buffers).

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio_graph/time_stretcher.h"

namespace bench {

class SoundTouchStretcher final : public daw::audio_graph::TimeStretcher {
 public:
  static constexpr std::uint64_t kPieceFrames = 1024;

  explicit SoundTouchStretcher(const daw::audio_graph::StretchConfig& config)
      : staging_(kPieceFrames * kChannels) {
    library_.setSampleRate(std::max<std::uint32_t>(config.sample_rate, 1));
    library_.setChannels(kChannels);
    library_.setTempo(1.0);
    const auto initial =
        static_cast<std::uint64_t>(std::max(0, library_.getSetting(SETTING_INITIAL_LATENCY)));
    const auto sequence = static_cast<std::uint64_t>(
        std::max(0, library_.getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE)));
    cushion_ = std::max<std::uint64_t>(sequence * 2, 256);
    latency_ = daw::audio_graph::StretchLatency{initial, cushion_};
    fifo_.reserve((cushion_ + 4 * 8192) * kChannels);
    reset();
  }

  void reset() override { restart(1.0); }

  daw::audio_graph::StretchLatency latency() const override { return latency_; }

  void process(std::span<const float> input, std::span<float> output) override {
    const std::uint64_t in_frames = input.size() / kChannels;
    const std::uint64_t out_frames = output.size() / kChannels;
    const double decay = std::exp(-static_cast<double>(out_frames) / 128.0);
    recent_in_ = recent_in_ * decay + static_cast<double>(in_frames);
    recent_out_ = recent_out_ * decay + static_cast<double>(out_frames);
    if (recent_out_ > 0.0) {
      const double correction = std::clamp(fill_error_ * 0.00005, -0.05, 0.05);
      set_tempo(recent_in_ / recent_out_ * (1.0 + correction));
    }
    feed(input.first(in_frames * kChannels));

    const std::uint64_t level = (fifo_.size() - read_) / kChannels;
    const std::uint64_t served = std::min(level, out_frames);
    std::copy_n(fifo_.begin() + static_cast<std::ptrdiff_t>(read_), served * kChannels,
                output.begin());
    std::fill(output.begin() + static_cast<std::ptrdiff_t>(served * kChannels),
              output.begin() + static_cast<std::ptrdiff_t>(out_frames * kChannels), 0.0F);
    read_ += served * kChannels;
    if (read_ > fifo_.size() / 2) {
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
    }
    const double left = static_cast<double>(level - served);
    const double fill_decay = std::exp(-static_cast<double>(out_frames) / 4096.0);
    fill_error_ =
        fill_error_ * fill_decay + (1.0 - fill_decay) * (left - static_cast<double>(cushion_));
  }

  void seek(std::span<const float> input, double playback_rate) override {
    restart(playback_rate);
    feed(input);
    const std::uint64_t level = fifo_.size() / kChannels;
    if (level > cushion_) {
      fifo_.erase(fifo_.begin(),
                  fifo_.begin() + static_cast<std::ptrdiff_t>((level - cushion_) * kChannels));
    } else {
      fifo_.insert(fifo_.begin(), (cushion_ - level) * kChannels, 0.0F);
    }
  }

 private:
  void restart(double playback_rate) {
    library_.clear();
    const double rate = std::isfinite(playback_rate) && playback_rate > 0.0 ? playback_rate : 1.0;
    tempo_ = 0.0;
    set_tempo(rate);
    recent_out_ = 128.0;
    recent_in_ = 128.0 * rate;
    fill_error_ = 0.0;
    fifo_.assign(cushion_ * kChannels, 0.0F);
    read_ = 0;
  }

  void set_tempo(double tempo) {
    tempo = std::clamp(tempo, 0.2, 5.0);
    tempo = std::exp(std::round(std::log(tempo) * 1000.0) / 1000.0);
    if (tempo == tempo_) return;
    tempo_ = tempo;
    library_.setTempo(tempo);
  }

  void feed(std::span<const float> input) {
    const std::uint64_t frames = input.size() / kChannels;
    library_.putSamples(input.data(), static_cast<unsigned>(frames));
    while (true) {
      const unsigned got =
          library_.receiveSamples(staging_.data(), static_cast<unsigned>(kPieceFrames));
      if (got == 0) break;
      fifo_.insert(fifo_.end(), staging_.begin(),
                   staging_.begin() + static_cast<std::ptrdiff_t>(got * kChannels));
    }
  }

  soundtouch::SoundTouch library_;
  daw::audio_graph::StretchLatency latency_;
  std::uint64_t cushion_ = 0;
  std::vector<float> staging_;
  std::vector<float> fifo_;
  std::size_t read_ = 0;
  double tempo_ = 0.0;
  double recent_in_ = 0.0;
  double recent_out_ = 0.0;
  double fill_error_ = 0.0;
};

}  // namespace bench

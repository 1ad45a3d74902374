#pragma once

// Sources that let a track's input read another track's or a return bus's output: the mixer
// copies each tapped node's output into its tap bank, and the tap installed as the reading
// track's input hands that block to the track like any other source. Made off the audio
// thread with their buffers; the audio thread only copies into and adds from them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/mixer_source.h"

namespace daw::mixer {

// The number at the end of a source id (the return bus slot of "return-3"): 0 when there is
// none or when it is above 255.
std::uint8_t parse_trailing_index(std::string_view text) noexcept;

// What both taps share: the tap input of the current block and adding it into the output.
class OutputTapBuffer {
 public:
  static constexpr std::size_t kSamples = 8192;

  void store(std::span<const float> samples) noexcept;
  void add_into(std::span<float> output) const noexcept;
  std::uint64_t available() const noexcept { return available_; }

 private:
  std::vector<float> samples_ = std::vector<float>(kSamples, 0.0f);
  std::uint64_t available_ = 0;
};

class TrackOutputTap final : public MixerSource {
 public:
  explicit TrackOutputTap(std::string upstream);

  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    buffer_.add_into(out);
  }
  std::string_view name() const override { return name_; }
  SourceRef as_any() override { return SourceRef::of(this); }
  std::optional<std::string_view> track_tap_source() const override { return upstream_; }
  void set_tap_input(std::span<const float> samples) override { buffer_.store(samples); }

  const std::string& upstream() const noexcept { return upstream_; }
  std::uint64_t available() const noexcept { return buffer_.available(); }

 private:
  OutputTapBuffer buffer_;
  std::string upstream_;
  std::string name_;
};

class ReturnOutputTap final : public MixerSource {
 public:
  ReturnOutputTap(std::uint32_t index, std::string name);

  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    buffer_.add_into(out);
  }
  std::string_view name() const override { return name_; }
  SourceRef as_any() override { return SourceRef::of(this); }
  std::optional<std::uint8_t> return_tap_index() const override {
    return static_cast<std::uint8_t>(index_);
  }
  void set_tap_input(std::span<const float> samples) override { buffer_.store(samples); }

  std::uint32_t index() const noexcept { return index_; }
  std::uint64_t available() const noexcept { return buffer_.available(); }

 private:
  OutputTapBuffer buffer_;
  std::string name_;
  std::uint32_t index_;
};

}  // namespace daw::mixer

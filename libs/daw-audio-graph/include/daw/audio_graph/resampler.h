#pragma once

// Sample-rate conversion of whole decoded files (interleaved stereo floats). Two qualities:
// a windowed-sinc converter for offline work (mixdown, clip reversal) and a cubic one for
// live playback and analysis. Both take the input in fixed chunks of 1,024 frames, produce a
// varying number of output frames per chunk and delay their output; the whole-input
// conversion removes that delay so that output frame 0 lines up with input frame 0.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_graph/decode_error.h"
#include "daw/core/expected.h"

namespace daw::audio_graph {

enum class ResamplerQuality : std::uint8_t { Sinc, Cubic };

// An asynchronous fixed-input converter for two interleaved channels. Built once per
// conversion; the ratio never changes after construction.
class Resampler {
 public:
  static constexpr std::size_t kChannels = 2;
  static constexpr std::size_t kChunkFrames = 1024;
  // The largest relative ratio change the buffers are sized for.
  static constexpr double kMaxRelativeRatio = 2.0;
  static constexpr std::size_t kSincLength = 128;
  static constexpr std::size_t kSincOversampling = 128;
  static constexpr double kSincCutoff = 0.95;
  static constexpr std::size_t kCubicLength = 4;
  // Whole-input conversions refuse outputs beyond this many frames (32 GiB of samples):
  // only absurd rates from a broken file header get there.
  static constexpr std::uint64_t kMaxOutputFrames = std::uint64_t{1} << 32;

  // Builds a converter of either quality; new_sinc_resampler and new_polynomial_resampler
  // name the two.
  static Expected<Resampler, std::string> create(ResamplerQuality quality, std::uint32_t from_rate,
                                                 std::uint32_t to_rate);

  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  ResamplerQuality quality() const;
  // Output rate / input rate.
  double ratio() const;
  // Output frames by which the converter lags its input: half its interpolation length
  // times the ratio, rounded down.
  std::size_t output_delay() const;
  // The most output frames one chunk of input can produce.
  std::size_t output_frames_max() const;
  // Frames that ceil(input_frames × ratio) evaluates to: the length of a whole conversion.
  std::uint64_t converted_frames(std::uint64_t input_frames) const;
  // Room a whole-input conversion of `input_frames` frames needs: one chunk's largest
  // output, plus the delay, plus the converted length. Fails when that is too large.
  Expected<std::uint64_t, std::string> output_buffer_frames(std::uint64_t input_frames) const;

  // Converts all of `input` (interleaved stereo; a trailing odd float is ignored) into
  // `output`, which must hold output_buffer_frames() frames. Feeds full chunks, the partial
  // last chunk and then silence until the converted length exists, drops the delay from
  // the front and returns the converted length. Only the first converted-length frames of
  // `output` are written. Restarts from silence on every call.
  Expected<std::uint64_t, std::string> resample_all(std::span<const float> input,
                                                    std::span<float> output);

 private:
  struct State;
  explicit Resampler(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The windowed-sinc converter: 128 taps per output frame, cutoff 0.95 of the lower Nyquist
// frequency, a table of 128 points per input sample interval with linear interpolation
// between them, squared Blackman window. Fails when either rate is 0.
Expected<Resampler, std::string> new_sinc_resampler(std::uint32_t from_rate, std::uint32_t to_rate);
// The cubic converter: the degree-3 polynomial through the 4 input frames around each
// output position. Fails when either rate is 0.
Expected<Resampler, std::string> new_polynomial_resampler(std::uint32_t from_rate,
                                                          std::uint32_t to_rate);

// Converts a whole file's interleaved stereo samples from `from_rate` to `to_rate`. Equal
// rates return a copy. The result holds exactly ceil(n × to_rate / from_rate) frames for n
// input frames, aligned with the input at the start.
Expected<std::vector<float>, DecodeError> resample_pcm(std::span<const float> samples,
                                                       std::uint32_t from_rate,
                                                       std::uint32_t to_rate, bool high_quality);

}  // namespace daw::audio_graph

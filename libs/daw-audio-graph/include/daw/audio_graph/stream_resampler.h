#pragma once

// Live sample-rate conversion of a stream whose rate drifts: a windowed-sinc converter with
// a fixed output chunk (the caller asks for exactly the frames of its block), an input need
// that follows the ratio, and ratio changes ramped over the next chunk so that drift
// correction never clicks. Everything is allocated at construction; process() neither
// allocates nor locks, so it runs on the audio thread.
//
// Settings: sinc length 128, cutoff 0.95 of the lower Nyquist frequency, 256 table points
// per input sample interval with linear interpolation between them, Blackman-Harris squared
// window; the ratio may move within [base / max_relative_ratio, base * max_relative_ratio].
// Within a ramp the step (input frames per output frame, 1 / ratio) moves linearly, which
// for drift corrections of a few per mille is the ratio's own ramp to within their square.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "daw/core/expected.h"

namespace daw::audio_graph {

class StreamResampler {
 public:
  static constexpr std::size_t kSincLength = 128;
  static constexpr std::size_t kOversampling = 256;
  static constexpr double kCutoff = 0.95;
  // The output lags the input by this many input frames: half the sinc length.
  static constexpr std::size_t kInputDelayFrames = kSincLength / 2;

  struct Processed {
    std::size_t input_frames = 0;   // frames consumed from each input channel
    std::size_t output_frames = 0;  // frames written to each output channel
  };

  // `ratio` is output rate / input rate; `chunk_frames` the output chunk, and the largest
  // one later chunks may use. Fails for a ratio that is not finite and above 0, a relative
  // range below 1, a range reaching beyond 1/256 .. 256, no channels or no chunk.
  static Expected<StreamResampler, std::string> create(double ratio, double max_relative_ratio,
                                                       std::size_t chunk_frames,
                                                       std::size_t channels);

  StreamResampler(StreamResampler&&) noexcept;
  StreamResampler& operator=(StreamResampler&&) noexcept;
  ~StreamResampler();

  // Input frames the next process() call consumes.
  std::size_t input_frames_next() const noexcept;
  // The most input frames one chunk can need, and the largest output chunk.
  std::size_t input_frames_max() const noexcept;
  std::size_t output_frames_max() const noexcept;
  std::size_t channels() const noexcept;
  // The ratio the converter runs at (or ramps to over the next chunk), and its allowed range.
  double ratio() const noexcept;
  double min_ratio() const noexcept;
  double max_ratio() const noexcept;

  // A new ratio, reached by a linear ramp over the next chunk when `ramp`; fails outside
  // the allowed range (the ratio then stays).
  Status set_resample_ratio(double ratio, bool ramp);
  // A new output chunk; fails for 0 and above output_frames_max() (the chunk then stays).
  Status set_chunk_size(std::size_t output_frames);
  std::size_t chunk_size() const noexcept;

  // Consumes input_frames_next() frames of each input channel and writes the output chunk
  // into each output channel. Fails when a channel count differs or a buffer is short.
  // Only the failures build a text: audio-thread callers check the range and the chunk
  // limit first and hand buffers of the sizes above.
  Expected<Processed, std::string> process(std::span<const std::span<const float>> input,
                                           std::span<const std::span<float>> output);

 private:
  struct State;
  explicit StreamResampler(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace daw::audio_graph

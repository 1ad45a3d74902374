// Hardware audio input: pulling a stereo 44.1 kHz device into a 48 kHz engine in 512-frame
// blocks, with the drift correction that keeps the device ring half full. Items are output
// frames; "realtime" is seconds of engine audio produced per second (50 and more is the aim).
//
//   BM_InputPull/korvanel    the hardware input source: its ring kept full by the loop (the
//                            device), each pull reads, picks the pair, converts and adds
//   BM_InputPull/converter   our stream converter alone, its ratio corrected against a
//                            simulated fill (a device clock 0.3% fast)
//   BM_InputPull/samplerate  libsamplerate's medium sinc on the same pulls and ratios, the
//                            ratio changed on every pull (the reference)

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "daw/audio_graph/stream_resampler.h"
#include "korvanel/runtime/input_fanout.h"
#include "korvanel/runtime/mixer_input_source.h"

namespace {

constexpr std::uint32_t kDeviceRate = 44100;
constexpr std::uint32_t kEngineRate = 48000;
constexpr std::size_t kPullFrames = 512;
constexpr double kBaseRatio = static_cast<double>(kEngineRate) / kDeviceRate;
// The device's clock runs 0.3% fast against the engine's.
constexpr double kDeviceDrift = 1.003;
// The ring of a 44.1 kHz stereo stream with 512-frame periods, in frames.
constexpr double kRingFrames = 2048.0;

// A 441 Hz stereo tone, 100 frames per period, one second long plus room for the largest
// read, so that reads wrap by whole periods.
class Tone {
 public:
  static constexpr std::size_t kLoopFrames = kDeviceRate;
  static constexpr std::size_t kMargin = 8192;

  Tone() : samples_(2 * (kLoopFrames + kMargin)) {
    for (std::size_t i = 0; i < kLoopFrames + kMargin; ++i) {
      const double phase = 2.0 * std::numbers::pi * 441.0 * static_cast<double>(i) / kDeviceRate;
      samples_[2 * i] = static_cast<float>(0.5 * std::sin(phase));
      samples_[2 * i + 1] = static_cast<float>(0.5 * std::cos(phase));
    }
  }

  // Interleaved frames from the read position on; at least kMargin of them.
  const float* frames() const { return samples_.data() + 2 * position_; }
  void advance(std::size_t frames) {
    position_ += frames;
    if (position_ >= kLoopFrames) position_ -= kLoopFrames;
  }

 private:
  std::vector<float> samples_;
  std::size_t position_ = 0;
};

// The input source's drift correction: a smoothed factor towards 1 ± 0.5% by how far the
// ring's fill lies from half (a fuller ring lowers the ratio, so more input is taken). The
// fill is simulated: the device adds its frames per pull, the converter takes what it used.
class Drift {
 public:
  double ratio() {
    const double target = 1.0 + std::clamp(0.5 - fill_ / kRingFrames, -0.005, 0.005);
    smoothed_ += (target - smoothed_) * 0.05;
    return smoothed_ * kBaseRatio;
  }
  void pulled(std::size_t consumed) {
    fill_ += static_cast<double>(kPullFrames) / kBaseRatio * kDeviceDrift -
             static_cast<double>(consumed);
    fill_ = std::clamp(fill_, 0.0, kRingFrames);
  }

 private:
  double fill_ = kRingFrames / 2.0;
  double smoothed_ = 1.0;
};

void report(benchmark::State& state, std::int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(frames) / kEngineRate, benchmark::Counter::kIsRate);
}

void pull_source(benchmark::State& state) {
  auto [consumer, device] = korvanel::runtime::InputConsumer::detached(kDeviceRate, 512, 2);
  auto created = korvanel::runtime::MixerInputSource::create(
      consumer, korvanel::runtime::InputKey{"bench-in", 0, 2}, kEngineRate);
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  korvanel::runtime::MixerInputSource& source = **created;
  std::vector<float> mix(2 * kPullFrames);
  Tone tone;
  // More than a pull takes: the device keeps the ring full, what does not fit is dropped.
  constexpr std::size_t kDeviceBlock = 1024;
  std::uint64_t position = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    device.write(std::span<const float>(tone.frames(), 2 * kDeviceBlock), 2);
    tone.advance(kDeviceBlock);
    std::fill(mix.begin(), mix.end(), 0.0f);
    source.render_at(position, kEngineRate, mix);
    benchmark::DoNotOptimize(mix.data());
    position += kPullFrames;
    frames += static_cast<std::int64_t>(kPullFrames);
  }
  // A source that produced nothing would measure nothing.
  if (std::all_of(mix.begin(), mix.end(), [](float sample) { return sample == 0.0f; })) {
    state.SkipWithError("the input source produced silence");
    return;
  }
  report(state, frames);
}

void pull_converter(benchmark::State& state) {
  auto created = daw::audio_graph::StreamResampler::create(kBaseRatio, 1.05, 4096, 2);
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  daw::audio_graph::StreamResampler converter = std::move(*created);
  std::vector<float> in_left(converter.input_frames_max());
  std::vector<float> in_right(converter.input_frames_max());
  std::vector<float> out_left(converter.output_frames_max());
  std::vector<float> out_right(converter.output_frames_max());
  const std::span<const float> inputs[] = {in_left, in_right};
  const std::span<float> outputs[] = {out_left, out_right};
  std::vector<float> mix(2 * kPullFrames);
  Tone tone;
  Drift drift;
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (converter.chunk_size() != kPullFrames && !converter.set_chunk_size(kPullFrames)) break;
    const double ratio = drift.ratio();
    if (ratio >= converter.min_ratio() && ratio <= converter.max_ratio() &&
        !converter.set_resample_ratio(ratio, true)) {
      break;
    }
    const std::size_t need = converter.input_frames_next();
    const float* source = tone.frames();
    for (std::size_t i = 0; i < need; ++i) {
      in_left[i] = source[2 * i];
      in_right[i] = source[2 * i + 1];
    }
    const auto processed = converter.process(inputs, outputs);
    if (!processed) {
      state.SkipWithError(processed.error().c_str());
      return;
    }
    for (std::size_t i = 0; i < processed->output_frames; ++i) {
      mix[2 * i] += out_left[i];
      mix[2 * i + 1] += out_right[i];
    }
    benchmark::DoNotOptimize(mix.data());
    std::fill(mix.begin(), mix.end(), 0.0f);
    tone.advance(processed->input_frames);
    drift.pulled(processed->input_frames);
    frames += static_cast<std::int64_t>(processed->output_frames);
  }
  report(state, frames);
}

void pull_samplerate(benchmark::State& state) {
  int error = 0;
  SRC_STATE* converter = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
  if (converter == nullptr) {
    state.SkipWithError(src_strerror(error));
    return;
  }
  std::vector<float> out(2 * kPullFrames);
  std::vector<float> mix(2 * kPullFrames);
  Tone tone;
  Drift drift;
  std::int64_t frames = 0;
  for (auto _ : state) {
    SRC_DATA data{};
    data.data_in = tone.frames();
    data.input_frames = static_cast<long>(Tone::kMargin);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(kPullFrames);
    data.src_ratio = drift.ratio();
    error = src_process(converter, &data);
    if (error != 0) {
      state.SkipWithError(src_strerror(error));
      break;
    }
    const auto produced = static_cast<std::size_t>(data.output_frames_gen);
    for (std::size_t i = 0; i < 2 * produced; ++i)
      mix[i] += out[i];
    benchmark::DoNotOptimize(mix.data());
    std::fill(mix.begin(), mix.end(), 0.0f);
    tone.advance(static_cast<std::size_t>(data.input_frames_used));
    drift.pulled(static_cast<std::size_t>(data.input_frames_used));
    frames += static_cast<std::int64_t>(produced);
  }
  src_delete(converter);
  report(state, frames);
}

enum class Path { korvanel, converter, samplerate };

void BM_InputPull(benchmark::State& state, Path path) {
  switch (path) {
    case Path::korvanel:
      pull_source(state);
      break;
    case Path::converter:
      pull_converter(state);
      break;
    case Path::samplerate:
      pull_samplerate(state);
      break;
  }
}

BENCHMARK_CAPTURE(BM_InputPull, korvanel, Path::korvanel);
BENCHMARK_CAPTURE(BM_InputPull, converter, Path::converter);
BENCHMARK_CAPTURE(BM_InputPull, samplerate, Path::samplerate);

}  // namespace

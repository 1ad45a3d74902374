/*
 * Feeds live audio from an input device's sample ring into the stereo mix. create takes the
 * consumer's ring, checks the channel selection and both sample rates, and builds a two-channel
 * resampler for the engine rate. Each render_at call counts a pull and refreshes the ring. It then
 * adds one or two picked channels into the output, either directly when the device rate equals the
 * render rate, or through the resampler, whose ratio is nudged by the ring's fill level to follow
 * clock drift. Ring underruns are faded out and the returning audio is faded back in.
 */
#include "korvanel/runtime/mixer_input_source.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "daw/audio_graph/stream_resampler.h"
#include "daw/core/diagnostic_text.h"

namespace korvanel::runtime {

namespace {

using daw::audio_graph::StreamResampler;

// Scratch and converter chunk both hold 4096 frames; a block asking for more input than scratch
// holds is cut to it.
constexpr std::size_t kScratchFrames = 4096;
constexpr std::size_t kConverterChunk = 4096;
constexpr double kMaxRelativeRatio = 1.05;
// At one over 32 per frame, the 0.03125 step in read_ring spans exactly these frames.
constexpr std::uint32_t kFadeFrames = 32;
// How far drift correction may move the ratio, and how fast it follows the ring's fill.
constexpr double kMaxDrift = 0.005;
// Each converted block moves the drift factor 5% of the way toward its target.
constexpr double kDriftSmoothing = 0.05;

constexpr std::string_view kConverterError = "input sample rate converter setup failed: ";

// The device as a debug form shows an optional text: None, or Some("…").
std::string device_text(const std::optional<std::string>& device) {
  return device ? "Some(" + daw::quote_diagnostic_text(*device) + ")" : "None";
}

}  // namespace

struct MixerInputSource::State {
  std::vector<float> scratch;  // 4096 interleaved frames of the device's channels
  std::optional<StreamResampler> converter;
  std::vector<float> in_left, in_right, out_left, out_right;
  // Chunk size the converter is currently set to; it changes only when a block's frame count
  // differs.
  std::size_t chunk = kConverterChunk;
  double base_ratio = 1.0;
  double drift = 1.0;  // smoothed drift factor
  std::string label;
  daw::SampleRing::Consumer ring;
  std::shared_ptr<InputConsumer> consumer;  // keeps the ring's slot registered
  // Zero disables drift correction by keeping the target at 1.
  std::size_t ring_capacity = 0;
  // Frames of fade-in still owed after an underrun, counted down across reads.
  std::uint32_t fade_in_remaining = 0;
  std::atomic<std::uint64_t> pulls{0};
  std::uint32_t device_rate = 0;
  std::uint16_t device_channels = 1;
  std::uint16_t first_channel = 0;
  // 1 for a mono pick, 2 for a pair starting at first_channel.
  std::uint16_t selected = 1;

  // Reads `want` samples (whole frames) into the scratch; answers the samples read. A
  // short ring fades out what it had, zeroes the rest and arms the fade-in of the next
  // audio, which continues over 32 frames across reads.
  std::size_t read_ring(std::size_t want) noexcept {
    const std::size_t width = device_channels;
    // The refresh is skipped when enough is already buffered.
    if (ring.available() < want) ring.refresh();
    const std::size_t available = ring.available();
    if (available >= want) {
      ring.read(std::span(scratch).first(want));
      if (fade_in_remaining > 0) {
        const std::size_t frames = want / width;
        const std::size_t ramp = std::min<std::size_t>(frames, fade_in_remaining);
        for (std::size_t i = 0; i < ramp; ++i) {
          // Gain picks up where the last read left it: with 22 frames owed, frame 0 gets
          // (0+32-22)*0.03125 = 0.3125, and a full ramp from 32 runs 0, 1/32 … 31/32.
          const float gain = static_cast<float>(i + kFadeFrames - fade_in_remaining) * 0.03125f;
          for (std::size_t c = 0; c < width; ++c)
            scratch[i * width + c] *= gain;
        }
        fade_in_remaining -= static_cast<std::uint32_t>(ramp);
      }
      return want;
    }
    // Only whole frames are read, so the fade and zero-fill below keep channels aligned.
    const std::size_t got = ring.read(std::span(scratch).first(available - available % width));
    const std::size_t frames = got / width;
    const std::size_t fade = std::min<std::size_t>(kFadeFrames, frames);
    for (std::size_t k = 0; k < fade; ++k) {
      // The last fade frames ramp linearly down; with 10 frames read, the gains run 1.0, 0.9 …
      // 0.1.
      const float gain = 1.0f - static_cast<float>(k) / static_cast<float>(fade);
      const std::size_t frame = frames - fade + k;
      for (std::size_t c = 0; c < width; ++c)
        scratch[frame * width + c] *= gain;
    }
    std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(got),
              scratch.begin() + static_cast<std::ptrdiff_t>(want), 0.0f);
    fade_in_remaining = kFadeFrames;
    return got;
  }

  // The clamped pick: the selected channel, or the device's last when it lies beyond.
  std::size_t pick() const noexcept {
    // With first_channel 3 on a two-channel device, this gives channel 1.
    return std::min<std::size_t>(first_channel, device_channels - 1u);
  }

  void pull_direct(std::span<float> out) noexcept {
    const std::size_t width = device_channels;
    // Output is interleaved stereo, so out.size()/2 is its frame count; that is turned into device
    // samples and capped by scratch.
    const std::size_t want = std::min(scratch.size(), out.size() / 2 * width);
    const std::size_t read = read_ring(want);
    // Less than one device frame leaves the output untouched.
    if (read < width) return;
    const std::size_t frames = std::min(out.size() / 2, read / width);
    const std::size_t c = pick();
    // A pair needs its second channel on the device; otherwise the single channel is copied to
    // both sides.
    if (selected == 2 && c + 1 < width) {
      for (std::size_t f = 0; f < frames; ++f) {
        // Samples are added, not assigned, so other sources mixed into the same buffer stay
        // intact.
        out[2 * f] += scratch[f * width + c];
        out[2 * f + 1] += scratch[f * width + c + 1];
      }
    } else {
      for (std::size_t f = 0; f < frames; ++f) {
        const float sample = scratch[f * width + c];
        out[2 * f] += sample;
        out[2 * f + 1] += sample;
      }
    }
  }

  void pull_converted(std::span<float> out, std::size_t fill) noexcept {
    StreamResampler& conv = *converter;
    // A ring above half full means the device runs fast: a lower ratio (output over input)
    // takes more input per block, a higher one less.
    const double target =
        ring_capacity == 0
            ? 1.0
            : 1.0 + std::clamp(0.5 - static_cast<double>(fill) / static_cast<double>(ring_capacity),
                               -kMaxDrift, kMaxDrift);
    // Example: a ring three quarters full gives 0.5-0.75 = -0.25, clamped to -0.005, so the target
    // is 0.995, and drift moves 5% toward it each block.
    drift += (target - drift) * kDriftSmoothing;
    const double next_ratio = drift * base_ratio;
    // A ratio outside the converter's range is ignored, and the previous ratio stays in force.
    if (next_ratio >= conv.min_ratio() && next_ratio <= conv.max_ratio()) {
      (void)conv.set_resample_ratio(next_ratio, true);
    }

    const std::size_t frames = out.size() / 2;
    // Blocks longer than the converter's output buffers get no input audio at all.
    if (frames > conv.output_frames_max()) return;  // no room for a block this long
    if (frames != chunk) {
      if (!conv.set_chunk_size(frames)) return;
      chunk = frames;
    }

    const std::size_t width = device_channels;
    const std::size_t need = conv.input_frames_next();
    // The input buffers were sized to input_frames_max at creation, so a larger request is
    // skipped.
    if (need > in_left.size()) return;
    const std::size_t want = std::min(scratch.size(), need * width);
    read_ring(want);  // zero-fills what it could not read
    const std::size_t filled = want / width;
    const std::size_t c = pick();
    const bool pair = selected == 2 && c + 1 < width;
    for (std::size_t i = 0; i < filled; ++i) {
      const float left = scratch[i * width + c];
      in_left[i] = left;
      in_right[i] = pair ? scratch[i * width + c + 1] : left;
    }
    // Input beyond what scratch held is zeroed, so the converter never reads stale frames.
    std::fill(in_left.begin() + static_cast<std::ptrdiff_t>(filled),
              in_left.begin() + static_cast<std::ptrdiff_t>(std::max(need, filled)), 0.0f);
    std::fill(in_right.begin() + static_cast<std::ptrdiff_t>(filled),
              in_right.begin() + static_cast<std::ptrdiff_t>(std::max(need, filled)), 0.0f);

    const std::span<const float> inputs[] = {in_left, in_right};
    const std::span<float> outputs[] = {out_left, out_right};
    const auto processed = conv.process(inputs, outputs);
    if (!processed) return;
    // Output frames beyond what the converter produced are left untouched.
    const std::size_t produced = std::min(frames, processed->output_frames);
    for (std::size_t f = 0; f < produced; ++f) {
      out[2 * f] += out_left[f];
      out[2 * f + 1] += out_right[f];
    }
  }
};

daw::Result<std::unique_ptr<MixerInputSource>> MixerInputSource::create(
    std::shared_ptr<InputConsumer> consumer, const InputKey& key,
    std::uint32_t engine_sample_rate) {
  // The ring can be taken only once; a second source for the same consumer fails here.
  auto ring = consumer->take_ring();
  if (!ring) return daw::fail("input ring consumer already taken");

  auto state = std::make_unique<State>();
  state->device_channels = std::max<std::uint16_t>(consumer->channel_count(), 1);
  state->first_channel = key.first_channel;
  // Any count of 2 or more is treated as a stereo pair.
  state->selected = key.channel_count < 2 ? 1 : 2;
  state->device_rate = consumer->stream_sample_rate();
  const std::uint32_t device = state->device_channels;
  const std::string device_name = device_text(key.device_id);
  // An out-of-range selection only warns; pick clamps it later rather than failing create.
  if (device < std::uint32_t{state->first_channel} + state->selected) {
    std::fprintf(stderr,
                 "[mixer-input] WARNING: channel selection out of range: device=%s requested "
                 "ch_index=%u ch_count=%u but device opened at %u channels — pick will be "
                 "clamped (= 全 channel 同じ音になる症状の原因)\n",
                 device_name.c_str(), unsigned{state->first_channel}, unsigned{state->selected},
                 device);
  }
  state->scratch.assign(kScratchFrames * device, 0.0f);

  // A zero rate would make base_ratio a division by zero or zero itself, so it fails before the
  // converter is built.
  if (state->device_rate == 0 || engine_sample_rate == 0) {
    return daw::fail(std::string(kConverterError) +
                     "invalid sample rate: input=" + std::to_string(state->device_rate) +
                     ", output=" + std::to_string(engine_sample_rate));
  }
  // Engine rate over device rate, e.g. 48000/44100 ≈ 1.088 output frames per input frame.
  state->base_ratio =
      static_cast<double>(engine_sample_rate) / static_cast<double>(state->device_rate);
  auto converter =
      StreamResampler::create(state->base_ratio, kMaxRelativeRatio, kConverterChunk, 2);
  if (!converter) return daw::fail(std::string(kConverterError) + converter.error());
  state->converter.emplace(std::move(*converter));
  state->in_left.assign(state->converter->input_frames_max(), 0.0f);
  state->in_right.assign(state->converter->input_frames_max(), 0.0f);
  state->out_left.assign(state->converter->output_frames_max(), 0.0f);
  state->out_right.assign(state->converter->output_frames_max(), 0.0f);

  state->label = "AudioInterfaceInput(device=" + device_name +
                 ", ch=" + std::to_string(state->first_channel) + "+" +
                 std::to_string(state->selected) + ", sr=" + std::to_string(state->device_rate) +
                 " -> " + std::to_string(engine_sample_rate) + ")";
  state->ring = std::move(*ring);
  state->ring_capacity = consumer->ring_capacity();
  state->consumer = std::move(consumer);
  return std::unique_ptr<MixerInputSource>(new MixerInputSource(std::move(state)));
}

MixerInputSource::MixerInputSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
MixerInputSource::~MixerInputSource() = default;

void MixerInputSource::render_at(std::uint64_t /*sample_position*/, std::uint32_t sample_rate,
                                 std::span<float> stereo_out) {
  State& s = *state_;
  s.pulls.fetch_add(1, std::memory_order_relaxed);
  if (stereo_out.size() < 2) return;
  // The fill level from this refresh drives drift correction in the converted path.
  const std::size_t fill = s.ring.refresh();
  // The render rate, not the rate given at creation, chooses the path; the converter's base ratio
  // stays fixed from create.
  if (s.device_rate == sample_rate) {
    s.pull_direct(stereo_out);
  } else {
    s.pull_converted(stereo_out, fill);
  }
}

std::string_view MixerInputSource::name() const {
  return state_->label;
}

std::uint64_t MixerInputSource::pull_count() const noexcept {
  // A relaxed load is enough because the count is a statistic and orders no other memory.
  return state_->pulls.load(std::memory_order_relaxed);
}

}  // namespace korvanel::runtime

/*
 * Tests resampling of interleaved stereo floats through resample_pcm, in its sinc (high_quality
 * true) and cubic (false) modes, and through the resampler objects built by new_sinc_resampler and
 * new_polynomial_resampler. Helpers build a stereo sine whose right channel is a scaled copy of
 * the left, measure peak error against that ideal sine or the RMS level, and run libsoxr as an
 * outside reference. convert wraps resample_pcm, records any error as a test failure and hands
 * back a plain vector, so most tests compare vectors directly. The checks cover output length, odd
 * and empty inputs, zero rates, oversized outputs, amplitude and phase per rate pair, channel
 * separation, anti-aliasing, and the delay, buffer room and repeatability of whole conversions.
 */
#include "daw/audio_graph/resampler.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace daw::audio_graph {
namespace {

// Interleaved stereo: a sine on the left, its negation times `right_gain` on the right.
std::vector<float> stereo_sine(std::size_t frames, double frequency, double rate, double amplitude,
                               double right_gain = -1.0) {
  // Two floats per frame, with left at index 2i and right at 2i + 1.
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double value =
        amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    samples[2 * i] = static_cast<float>(value);
    samples[2 * i + 1] = static_cast<float>(right_gain * value);
  }
  return samples;
}

// The largest deviation of `samples` from the ideal stereo sine at `rate`, over frames
// [first, end).
double sine_error(const std::vector<float>& samples, std::size_t first, std::size_t end,
                  double frequency, double rate, double amplitude, double right_gain = -1.0) {
  double worst = 0.0;
  for (std::size_t i = first; i < end; ++i) {
    const double value =
        amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    // The ideal value is taken at time i / rate with the output rate passed in, so any converter
    // delay left over, even a fraction of a frame, shows up as error from frame 0 on.
    worst = std::max(worst, std::abs(samples[2 * i] - value));
    worst = std::max(worst, std::abs(samples[2 * i + 1] - right_gain * value));
  }
  return worst;
}

double rms(const std::vector<float>& samples, std::size_t first, std::size_t end) {
  double sum = 0.0;
  for (std::size_t i = 2 * first; i < 2 * end; ++i)
    sum += static_cast<double>(samples[i]) * samples[i];
  // Averages the squares of both channels' floats over the range, so the frame count is doubled;
  // callers must give end greater than first and within the buffer.
  return std::sqrt(sum / static_cast<double>(2 * (end - first)));
}

// libsoxr at its high quality, as an independent reference.
std::vector<float> soxr_reference(const std::vector<float>& input, std::uint32_t from_rate,
                                  std::uint32_t to_rate) {
  const std::size_t frames = input.size() / 2;
  // Room for ceil(frames × to / from) frames, the count resample_pcm is expected to produce; done
  // reports how many frames soxr actually wrote, and the buffer is cut to that.
  const auto out_frames = static_cast<std::size_t>(
      std::ceil(static_cast<double>(frames) * to_rate / static_cast<double>(from_rate)));
  std::vector<float> output(out_frames * 2);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t done = 0;
  const soxr_error_t error = soxr_oneshot(from_rate, to_rate, 2, input.data(), frames, nullptr,
                                          output.data(), out_frames, &done, &io, &quality, nullptr);
  // EXPECT rather than ASSERT, because googletest's ASSERT macros only work in functions returning
  // void.
  EXPECT_EQ(error, nullptr);
  output.resize(done * 2);
  return output;
}

std::vector<float> convert(const std::vector<float>& samples, std::uint32_t from_rate,
                           std::uint32_t to_rate, bool high_quality) {
  auto result = resample_pcm(samples, from_rate, to_rate, high_quality);
  // The message is built only on failure, since error() is read only when result holds no value.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().fmt());
  // On failure an empty vector comes back, so the caller's own size or content checks fail too.
  return result ? *result : std::vector<float>{};
}

TEST(ResamplePcm, OutputHoldsCeilOfFramesTimesRatio) {
  struct Case {
    std::size_t frames;
    std::uint32_t from_rate;
    std::uint32_t to_rate;
    std::size_t expected;
  };
  // Each expected count is ceil(frames × to / from): 1 × 48,000 / 44,100 ≈ 1.09 gives 2; 1,000 ×
  // 44,100 / 96,000 = 459.375 gives 460; 5,000 × 8,000 / 192,000 ≈ 208.3 gives 209; 1 × 8,000 /
  // 192,000 ≈ 0.04 still gives 1.
  const Case cases[] = {
      {48000, 48000, 44100, 44100},
      // 44,100 × (48,000 / 44,100) evaluates to a hair above 48,000 in doubles.
      {44100, 44100, 48000, 48001},
      {1, 44100, 48000, 2},
      {1000, 96000, 44100, 460},
      {3, 8000, 192000, 72},
      {5000, 192000, 8000, 209},
      {1, 192000, 8000, 1},
  };
  for (const Case& c : cases) {
    const std::vector<float> input = stereo_sine(c.frames, 440.0, c.from_rate, 0.5);
    for (const bool high_quality : {true, false}) {
      SCOPED_TRACE(std::to_string(c.frames) + " frames " + std::to_string(c.from_rate) + " -> " +
                   std::to_string(c.to_rate) + (high_quality ? " sinc" : " cubic"));
      const std::vector<float> output = convert(input, c.from_rate, c.to_rate, high_quality);
      // Both modes must produce exactly this length, at two floats per frame.
      EXPECT_EQ(output.size(), 2 * c.expected);
      EXPECT_TRUE(
          std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); }));
    }
  }
}

// An odd-sized vector ends in half a frame; both modes must drop it, giving the same output as the
// samples without it.
TEST(ResamplePcm, IgnoresATrailingOddFloat) {
  const std::vector<float> even = stereo_sine(3000, 1000.0, 44100.0, 0.5);
  std::vector<float> odd = even;
  odd.push_back(0.75f);
  for (const bool high_quality : {true, false}) {
    EXPECT_EQ(convert(odd, 44100, 48000, high_quality), convert(even, 44100, 48000, high_quality));
  }
}

// Equal rates hand back the input untouched, even with an odd float count, and input shorter than
// one frame yields an empty result.
TEST(ResamplePcm, EqualRatesAndEmptyInputsNeedNoConverter) {
  const std::vector<float> odd = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(convert(odd, 44100, 44100, true), odd);
  EXPECT_EQ(convert({}, 44100, 44100, false), std::vector<float>{});
  EXPECT_EQ(convert({}, 44100, 48000, true), std::vector<float>{});
  // One float is half a frame, so there are no frames to convert.
  EXPECT_EQ(convert({0.5f}, 44100, 48000, false), std::vector<float>{});
  // Nothing to convert, so rates that could build no converter do not fail either.
  EXPECT_EQ(convert({}, 44100, 0, true), std::vector<float>{});
  EXPECT_EQ(convert({}, 0, 48000, true), std::vector<float>{});
}

// With input present, a zero rate on either side fails in both modes as a Resample error whose
// text starts with the "resample: " prefix.
TEST(ResamplePcm, RatesOfZeroFailAsResampleErrors) {
  const std::vector<float> input = stereo_sine(100, 440.0, 44100.0, 0.5);
  for (const bool high_quality : {true, false}) {
    for (const auto& [from_rate, to_rate] : {std::pair{44100u, 0u}, std::pair{0u, 48000u}}) {
      const auto result = resample_pcm(input, from_rate, to_rate, high_quality);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), DecodeError::Kind::Resample);
      EXPECT_TRUE(result.error().fmt().starts_with("resample: ")) << result.error().fmt();
    }
  }
  // The full text names the sinc stage, the rule broken and both rates.
  const auto result = resample_pcm(input, 44100, 0, true);
  EXPECT_EQ(result.error().fmt(),
            "resample: sinc resampler construction: ratio must be greater than 0 (44100 Hz to 0 "
            "Hz)");
}

TEST(ResamplePcm, OutputsBeyondTheLimitFailInsteadOfAllocating) {
  // One frame at 1 Hz converted to 4 GHz would need billions of frames per chunk.
  const auto result = resample_pcm(std::vector<float>{0.5f, 0.5f}, 1, 4'000'000'000u, false);
  // The failure must come back as an error naming the cubic stage's output size.
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().fmt().starts_with("resample: cubic resampler conversion: output of "))
      << result.error().fmt();
}

// From 4,000,000,000 Hz to 1 Hz, 20,000 frames give ceil(20,000 / 4e9) = 1 output frame, so
// exactly two floats.
TEST(ResamplePcm, ExtremeDownsamplingKeepsTheLevelOfASteadySignal) {
  const std::vector<float> input(2 * 20000, 0.25f);
  for (const bool high_quality : {true, false}) {
    const std::vector<float> output = convert(input, 4'000'000'000u, 1, high_quality);
    ASSERT_EQ(output.size(), 2u);
    // The first frame sits on the input's first frame, where the filter still sees the
    // silence before the start: only its later half is signal.
    EXPECT_GT(output[0], 0.1f);
    // The upper bound checks that the filter adds no gain above the steady 0.25 level, allowing
    // for float rounding.
    EXPECT_LE(output[0], 0.25f + 1e-6f);
  }
}

// A sine keeps its amplitude and its phase from the very start: the converter's delay is
// removed exactly, not to the nearest frame.
struct SineCase {
  std::uint32_t from_rate;
  std::uint32_t to_rate;
  double frequency;
  // Peak error allowed for the sinc output, used both against the ideal sine and against libsoxr.
  double sinc_tolerance;
};

class ResampleSine : public testing::TestWithParam<SineCase> {};

TEST_P(ResampleSine, KeepsAmplitudeAndPhase) {
  const SineCase& c = GetParam();
  const double amplitude = 0.8;
  // A quarter second of input at the source rate.
  const std::size_t frames = c.from_rate / 4;
  const std::vector<float> input = stereo_sine(frames, c.frequency, c.from_rate, amplitude);
  const double ratio = static_cast<double>(c.to_rate) / c.from_rate;
  // Truncated rather than rounded up, so the checked range never includes the extra frame that the
  // ceil in the output count may add.
  const auto out_frames = static_cast<std::size_t>(static_cast<double>(frames) * ratio);

  // Away from the edges, where the 128-frame filter reaches into the silence around the
  // input.
  const std::vector<float> sinc = convert(input, c.from_rate, c.to_rate, true);
  // 65 input frames scaled to output frames: 44,100 → 48,000 gives ceil(65 × 1.0884) = 71 frames
  // skipped at each end.
  const auto sinc_margin = static_cast<std::size_t>(std::ceil(65.0 * ratio));
  EXPECT_LT(
      sine_error(sinc, sinc_margin, out_frames - sinc_margin, c.frequency, c.to_rate, amplitude),
      c.sinc_tolerance);

  // The cubic's error bound: A (ωh)^4 / 4! times the largest |(t+1) t (t−1) (t−2)| on
  // [0, 1], 9/16, with h one input frame; plus float rounding.
  const std::vector<float> cubic = convert(input, c.from_rate, c.to_rate, false);
  const double omega_h = 2.0 * std::numbers::pi * c.frequency / c.from_rate;
  // At 44,100 Hz and 1,000 Hz: ωh = 2π × 1,000 / 44,100 ≈ 0.1425, its fourth power ≈ 4.12e-4,
  // times 0.8 / 24 × 9/16 ≈ 7.7e-6; plus 2e-6, the bound is near 9.7e-6.
  const double cubic_bound = amplitude * std::pow(omega_h, 4) / 24.0 * 9.0 / 16.0 + 2e-6;
  // Two input frames scaled to output frames, plus one: at 44,100 → 48,000, ceil(2.18) + 1 = 4.
  const auto cubic_margin = static_cast<std::size_t>(std::ceil(2.0 * ratio)) + 1;
  EXPECT_LT(
      sine_error(cubic, cubic_margin, out_frames - cubic_margin, c.frequency, c.to_rate, amplitude),
      cubic_bound);

  // libsoxr's filters are far longer, so its edges settle later.
  const std::vector<float> reference = soxr_reference(input, c.from_rate, c.to_rate);
  // Compares only where both outputs exist, dropping a twentieth of out_frames at each end: at
  // 44,100 → 48,000, out_frames is 12,000, so frames 600 up to about 11,400 are compared.
  const std::size_t end = std::min(reference.size(), sinc.size()) / 2 - out_frames / 20;
  double worst = 0.0;
  // The bounds are in frames, doubled here because the loop walks floats.
  for (std::size_t i = 2 * (out_frames / 20); i < 2 * end; ++i)
    worst = std::max(worst, static_cast<double>(std::abs(sinc[i] - reference[i])));
  EXPECT_LT(worst, c.sinc_tolerance);
}

// Each case pairs a conversion with a test frequency and a sinc tolerance; the 15,000 Hz cases
// allow 5e-5 where most allow 2e-5.
INSTANTIATE_TEST_SUITE_P(
    RatePairs, ResampleSine,
    testing::Values(SineCase{44100, 48000, 1000.0, 2e-5}, SineCase{48000, 44100, 1000.0, 2e-5},
                    SineCase{44100, 96000, 3000.0, 2e-5}, SineCase{96000, 44100, 5000.0, 2e-5},
                    SineCase{44100, 48000, 15000.0, 5e-5}, SineCase{8000, 192000, 440.0, 2e-5},
                    // The filter spans 128 input frames, only 5⅓ output frames here: its
                    // passband droops by 0.66 % at 440 Hz.
                    SineCase{192000, 8000, 440.0, 6e-3},
                    // No small fraction between these: the sinc filter interpolates its
                    // table for every frame.
                    SineCase{44100, 47999, 1000.0, 2e-5}, SineCase{47999, 44100, 1000.0, 2e-5},
                    SineCase{44100, 47999, 15000.0, 5e-5}),
    [](const testing::TestParamInfo<SineCase>& param_info) {
      // Builds names such as 44100To48000At1000Hz; the frequency is cut to whole hertz, and
      // googletest needs every name in a suite to be unique.
      return std::to_string(param_info.param.from_rate) + "To" +
             std::to_string(param_info.param.to_rate) + "At" +
             std::to_string(static_cast<int>(param_info.param.frequency)) + "Hz";
    });

// A constant input must stay constant in both modes; 100 frames (200 floats) at each end are
// skipped, where the filters see the silence beyond the input.
TEST(ResamplePcm, KeepsAConstantSignalConstant) {
  const std::vector<float> input(2 * 5000, -0.5f);
  for (const auto& [from_rate, to_rate] :
       {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{44100u, 47999u}}) {
    for (const bool high_quality : {true, false}) {
      const std::vector<float> output = convert(input, from_rate, to_rate, high_quality);
      // output.size() - 200 relies on the output holding more than 200 floats, which 5,000 input
      // frames give at these ratios.
      for (std::size_t i = 2 * 100; i < output.size() - 2 * 100; ++i)
        ASSERT_NEAR(output[i], -0.5f, 1e-5f) << "at float " << i;
    }
  }
}

TEST(ResamplePcm, KeepsTheChannelsApart) {
  // right_gain 0 makes the right channel exact silence, so any nonzero right sample could only
  // come from the left.
  const std::vector<float> input = stereo_sine(8000, 2000.0, 44100.0, 0.9, 0.0);
  for (const bool high_quality : {true, false}) {
    const std::vector<float> output = convert(input, 44100, 48000, high_quality);
    // Odd indices are the right channel, and its silence must stay exactly 0.0f in both modes.
    for (std::size_t i = 1; i < output.size(); i += 2)
      ASSERT_EQ(output[i], 0.0f) << "right channel at frame " << i / 2;
  }
}

TEST(ResamplePcm, SincConversionDownRemovesWhatTheLowerRateCannotHold) {
  // 30 kHz cannot exist at 44.1 kHz; 5 kHz passes unchanged.
  const std::vector<float> high = stereo_sine(24000, 30000.0, 96000.0, 0.8);
  const std::vector<float> low = stereo_sine(24000, 5000.0, 96000.0, 0.8);
  const std::vector<float> high_out = convert(high, 96000, 44100, true);
  const std::vector<float> low_out = convert(low, 96000, 44100, true);
  // 24,000 frames at 96 kHz give about 11,025 output frames at 44.1 kHz, so frames 100 to 10,000
  // stay clear of both edges; 30 kHz lies above half of 44.1 kHz.
  EXPECT_LT(rms(high_out, 100, 10000), 1e-4);
  // A sine of amplitude 0.8 has RMS 0.8 / √2 ≈ 0.566; matching it within 1e-4 shows the 5 kHz tone
  // kept its level.
  EXPECT_NEAR(rms(low_out, 100, 10000), 0.8 / std::numbers::sqrt2, 1e-4);
}

// Each case fixes output_delay and output_frames_max for one mode and ratio.
TEST(Resampler, DelayAndRoomFollowTheRatio) {
  struct Case {
    std::uint32_t from_rate;
    std::uint32_t to_rate;
    bool sinc;
    std::size_t delay;
    std::size_t frames_max;
  };
  const Case cases[] = {
      {44100, 48000, true, 69, 2232},  // 64 × 1.088…; ceil(2,229.1…) + 2
      {44100, 48000, false, 2, 2232},  // 2 × 1.088…
      {48000, 44100, true, 58, 1884},  // 64 × 0.91875
      {48000, 96000, false, 4, 4098},
  };
  for (const Case& c : cases) {
    auto resampler = c.sinc ? new_sinc_resampler(c.from_rate, c.to_rate)
                            : new_polynomial_resampler(c.from_rate, c.to_rate);
    ASSERT_TRUE(resampler.has_value());
    EXPECT_EQ(resampler->output_delay(), c.delay);
    EXPECT_EQ(resampler->output_frames_max(), c.frames_max);
    // The room needed for n input frames is the largest chunk plus the delay plus the converted
    // frame count; this identity is checked at 44,100 frames for every case.
    EXPECT_EQ(resampler->output_buffer_frames(44100).value(),
              c.frames_max + c.delay + resampler->converted_frames(44100));
  }
}

TEST(Resampler, WholeConversionRestartsAndChecksItsRoom) {
  auto resampler = new_sinc_resampler(44100, 48000);
  ASSERT_TRUE(resampler.has_value());
  const std::vector<float> input = stereo_sine(5000, 1000.0, 44100.0, 0.5);
  std::vector<float> first(2 * resampler->output_buffer_frames(5000).value());
  std::vector<float> second(first.size());
  // 5,000 frames at 44,100 → 48,000 give ceil(5,442.18) = 5,443 frames.
  EXPECT_EQ(resampler->resample_all(input, first).value(), 5443u);
  EXPECT_EQ(resampler->resample_all(input, second).value(), 5443u);
  // A second call must give the same samples as the first, so resample_all carries no filter state
  // or delay from one call into the next.
  EXPECT_EQ(first, second);

  // One frame short of the 5,443 needed, the call must fail with an error giving both counts.
  std::vector<float> small(2 * 5442);
  const auto result = resampler->resample_all(input, small);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "output holds 5442 frames, 5443 needed");
}

// Construction itself refuses a zero rate on either side, for both kinds.
TEST(Resampler, RefusesRatesOfZero) {
  EXPECT_FALSE(new_sinc_resampler(0, 48000).has_value());
  EXPECT_FALSE(new_sinc_resampler(48000, 0).has_value());
  EXPECT_FALSE(new_polynomial_resampler(0, 48000).has_value());
  EXPECT_FALSE(new_polynomial_resampler(48000, 0).has_value());
}

}  // namespace
}  // namespace daw::audio_graph

// The sinc kernel's loops: every instruction-set level the CPU runs, and the order in which
// a run takes its frames, against frame-by-frame runs.

#include "resampler_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "daw/audio_graph/resampler.h"

namespace daw::audio_graph::resampler_kernels {
namespace {

struct RateCase {
  std::uint32_t from_rate;
  std::uint32_t to_rate;
};

void PrintTo(const RateCase& c, std::ostream* out) {
  *out << c.from_rate << " Hz to " << c.to_rate << " Hz";
}

std::string case_name(const testing::TestParamInfo<RateCase>& info) {
  return std::to_string(info.param.from_rate) + "_to_" + std::to_string(info.param.to_rate);
}

Step step_for(const RateCase& c) {
  const std::uint32_t divisor = std::gcd(c.from_rate, c.to_rate);
  const std::uint64_t num = c.from_rate / divisor;
  const std::uint64_t den = c.to_rate / divisor;
  return Step{num / den, num % den, den};
}

// Interleaved stereo noise with the history's worth of silence on both sides, as a window
// whose first frame is −128.
struct Input {
  static constexpr std::int64_t kPad = 128;
  std::vector<float> samples;
  std::int64_t frames;

  explicit Input(std::int64_t frames_in) : frames(frames_in) {
    samples.assign(static_cast<std::size_t>(2 * (frames + 2 * kPad)), 0.0f);
    std::mt19937 random(86);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < 2 * frames; ++i)
      samples[static_cast<std::size_t>(2 * kPad + i)] = noise(random);
  }
  InputWindow window() const { return {samples.data(), -kPad, frames + kPad}; }
};

// Runs the kernel over the whole window, at most `limit` frames per call.
std::vector<float> convert(const SincKernel& kernel, const Input& input, const Step& step,
                           std::size_t limit) {
  std::vector<float> out;
  Position position;
  std::vector<float> part(2 * limit);
  for (;;) {
    const std::size_t got = kernel.run(input.window(), position, step, part.data(), limit);
    if (got == 0) break;
    out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(2 * got));
  }
  return out;
}

double cutoff_for(const RateCase& c) {
  const double ratio = static_cast<double>(c.to_rate) / c.from_rate;
  return Resampler::kSincCutoff * std::min(ratio, 1.0);
}

std::vector<SimdLevel> levels_this_cpu_runs() {
  std::vector<SimdLevel> levels{SimdLevel::Generic};
  if (best_simd_level() >= SimdLevel::Avx2Fma) levels.push_back(SimdLevel::Avx2Fma);
  if (best_simd_level() >= SimdLevel::Avx512) levels.push_back(SimdLevel::Avx512);
  return levels;
}

class SincKernelRates : public testing::TestWithParam<RateCase> {};

// Runs stopped after every frame compute each frame alone; longer runs take frames phase by
// phase or in pairs. The order never changes a bit.
TEST_P(SincKernelRates, RunsOfAnyLengthGiveTheSameBits) {
  const Step step = step_for(GetParam());
  const Input input(6000);
  for (const SimdLevel level : levels_this_cpu_runs()) {
    const SincKernel kernel(cutoff_for(GetParam()), step, level);
    const std::vector<float> frame_by_frame = convert(kernel, input, step, 1);
    ASSERT_FALSE(frame_by_frame.empty());
    for (const std::size_t limit :
         {std::size_t{2}, std::size_t{7}, std::size_t{777}, frame_by_frame.size()}) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + ", limit " +
                   std::to_string(limit));
      EXPECT_TRUE(convert(kernel, input, step, limit) == frame_by_frame);
    }
  }
}

// The vector levels sum in the same order; with fused multiply-adds they agree to the bit,
// and the generic level (separate multiply and add) to float rounding.
TEST_P(SincKernelRates, EveryLevelTheCpuRunsAgrees) {
  const Step step = step_for(GetParam());
  const Input input(3000);
  const double cutoff = cutoff_for(GetParam());
  const std::vector<float> generic =
      convert(SincKernel(cutoff, step, SimdLevel::Generic), input, step, 4096);
  std::vector<float> fused;
  for (const SimdLevel level : levels_this_cpu_runs()) {
    if (level == SimdLevel::Generic) continue;
    const std::vector<float> out = convert(SincKernel(cutoff, step, level), input, step, 4096);
    ASSERT_EQ(out.size(), generic.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::abs(out[i] - generic[i])));
    EXPECT_LT(worst, 2e-6);
    if (fused.empty())
      fused = out;
    else
      EXPECT_TRUE(out == fused);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, SincKernelRates,
                         testing::Values(RateCase{96000, 48000},   // a whole step, one phase
                                         RateCase{44100, 48000},   // 160 phases
                                         RateCase{32000, 44100},   // 441 phases
                                         RateCase{8000, 192000},   // 24 frames for each input frame
                                         RateCase{48000, 47999},   // interpolated, the rows creep
                                         RateCase{44100, 47999}),  // interpolated, the rows jump
                         case_name);

}  // namespace
}  // namespace daw::audio_graph::resampler_kernels

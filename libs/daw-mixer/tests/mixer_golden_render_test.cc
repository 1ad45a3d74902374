// The block render's output, held to the bit: the hashes were taken from the mixer before
// its loops were rewritten for speed, so a faster loop that changes one sample shows here.
// They hold for this tree's compiler and flags (g++ 12, no -march); another compiler may
// round differently and need new hashes taken from a known-good build.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mixer_scene.h"

namespace daw::mixer {
namespace {

std::uint64_t fnv1a(const std::vector<float>& samples) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const float sample : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (bits >> (8 * byte)) & 0xFFu;
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

struct Golden {
  testing::Case scene;
  std::uint64_t hash;
};

class MixerGoldenRenderTest : public ::testing::TestWithParam<Golden> {};

TEST_P(MixerGoldenRenderTest, RendersTheSameSamplesAsBefore) {
  const Golden& golden = GetParam();
  const std::vector<float> samples = testing::render_scene(golden.scene, [](Mixer&) {});
  EXPECT_EQ(fnv1a(samples), golden.hash) << std::hex << fnv1a(samples);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MixerGoldenRenderTest,
    ::testing::Values(Golden{{"plain64", 24, 64, false, false, false, 0}, 6958035636214030504ull},
                      Golden{{"folders", 24, 128, true, false, false, 0}, 17631683884864015671ull},
                      Golden{{"automation", 24, 64, false, false, true, 0}, 6027190448966454479ull},
                      Golden{{"everything", 40, 256, true, true, true, 0}, 15807015991206057403ull}),
    [](const ::testing::TestParamInfo<Golden>& param) {
      return std::string(param.param.scene.name);
    });

}  // namespace
}  // namespace daw::mixer

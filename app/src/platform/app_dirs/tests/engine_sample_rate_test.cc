/*
 * Checks that current_sample_rate gives 48000 when there is no engine and otherwise returns the
 * engine's own rate.
 */
#include "korvanel/platform/engine_sample_rate.h"

#include <gtest/gtest.h>

namespace korvanel::platform {
namespace {

// Stub engine that reports the rate it was built with.
class FixedRate final : public EngineSampleRate {
 public:
  explicit FixedRate(std::uint32_t rate) : rate_(rate) {}
  std::uint32_t current_sample_rate() const override { return rate_; }

 private:
  std::uint32_t rate_;
};

TEST(EngineSampleRate, Is48000WithoutAnEngineAndTheEnginesRateOtherwise) {
  EXPECT_EQ(current_sample_rate(nullptr), 48000u);
  const FixedRate engine(44100);
  EXPECT_EQ(current_sample_rate(&engine), 44100u);
}

}  // namespace
}  // namespace korvanel::platform

#include "daw/audio_engine/output_mapper.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "realtime_guard.h"

namespace daw::audio_engine {
namespace {

// Stereo frames whose left sample is 1 + f and right sample is 100 + f.
std::vector<float> ramp_stereo(std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    samples[2 * f] = 1.0f + static_cast<float>(f);
    samples[2 * f + 1] = 100.0f + static_cast<float>(f);
  }
  return samples;
}

TEST(OutputMapperTest, SilentForMappingsThatDoNotFit) {
  struct Case {
    const char* what;
    OutputMapping mapping;
    std::size_t source_frames;
  };
  const Case cases[] = {
      {"off", OutputMapping::off(), 8},
      {"mono past the device", OutputMapping::mono(4), 8},
      {"stereo past the device", OutputMapping::stereo(0, 4), 8},
      {"stereo into one channel", OutputMapping::stereo(2, 2), 8},
      {"source shorter than the frames", OutputMapping::stereo(0, 1), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stereo = ramp_stereo(c.source_frames);
    std::vector<float> device(8 * 4, 9.0f);
    OutputMapper::map(c.mapping, stereo, device, 8);
    EXPECT_EQ(device, std::vector<float>(32, 0.0f));
  }
}

TEST(OutputMapperTest, MonoAveragesIntoOneChannel) {
  const auto stereo = ramp_stereo(4);
  std::vector<float> device(16, 9.0f);
  OutputMapper::map(OutputMapping::mono(1), stereo, device, 4);
  for (std::size_t f = 0; f < 4; ++f) {
    EXPECT_FLOAT_EQ(device[f * 4 + 1], 0.5f * (stereo[2 * f] + stereo[2 * f + 1]));
    EXPECT_EQ(device[f * 4 + 0], 0.0f);
    EXPECT_EQ(device[f * 4 + 2], 0.0f);
    EXPECT_EQ(device[f * 4 + 3], 0.0f);
  }
}

TEST(OutputMapperTest, StereoLandsInTheNamedChannelsInAnyOrder) {
  const auto stereo = ramp_stereo(4);
  std::vector<float> device(16);
  OutputMapper::map(OutputMapping::stereo(3, 2), stereo, device, 4);
  for (std::size_t f = 0; f < 4; ++f) {
    EXPECT_EQ(device[f * 4 + 3], stereo[2 * f]);
    EXPECT_EQ(device[f * 4 + 2], stereo[2 * f + 1]);
    EXPECT_EQ(device[f * 4 + 0] + device[f * 4 + 1], 0.0f);
  }
}

TEST(OutputMapperTest, UnknownModesBehaveAsStereo) {
  const auto stereo = ramp_stereo(2);
  std::vector<float> device(4);
  OutputMapper::map(OutputMapping{7, 1, 0}, stereo, device, 2);
  EXPECT_EQ(device, (std::vector<float>{100.0f, 1.0f, 101.0f, 2.0f}));
}

TEST(OutputMapperTest, DeviceWidthIsTheSliceDividedByTheFrames) {
  // 1000 samples for 256 frames: three channels, the last 232 samples stay silent.
  const auto stereo = ramp_stereo(256);
  std::vector<float> device(1000, 9.0f);
  OutputMapper::map(OutputMapping::stereo(0, 2), stereo, device, 256);
  EXPECT_EQ(device[255 * 3 + 0], stereo[510]);
  EXPECT_EQ(device[255 * 3 + 2], stereo[511]);
  for (std::size_t i = 768; i < 1000; ++i) ASSERT_EQ(device[i], 0.0f) << i;
}

TEST(OutputMapperTest, MapsWithoutAllocatingOrLocking) {
  const auto stereo = ramp_stereo(512);
  std::vector<float> device(512 * 2);
  korvanel::testing::RealtimeGuard guard;
  OutputMapper::map(OutputMapping::stereo(0, 1), stereo, device, 512);
  EXPECT_EQ(guard.violations(), 0u);
}

TEST(OutputMapperTest, AddKeepsWhatTheDeviceHoldsAndAddsByTheSameRules) {
  struct Case {
    const char* what;
    OutputMapping mapping;
    std::vector<float> expected;  // three frames of a 3-channel device that held 1s
  };
  const Case cases[] = {
      {"mono", OutputMapping::mono(2), {1, 1, 51.5f, 1, 1, 52.5f, 1, 1, 53.5f}},
      {"stereo", OutputMapping::stereo(2, 0), {101, 1, 2, 102, 1, 3, 103, 1, 4}},
      {"off", OutputMapping::off(), {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"outside", OutputMapping::stereo(0, 3), {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"same channel", OutputMapping::stereo(1, 1), {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  const std::vector<float> stereo = ramp_stereo(3);
  for (const Case& c : cases) {
    std::vector<float> device(9, 1.0f);
    OutputMapper::add(c.mapping, stereo, device, 3);
    EXPECT_EQ(device, c.expected) << c.what;
  }
  std::vector<float> device(9, 1.0f);
  OutputMapper::add(OutputMapping::stereo(0, 1), std::span<const float>(stereo).first(4), device, 3);
  EXPECT_EQ(device, std::vector<float>(9, 1.0f)) << "source shorter than the frames";
}

TEST(OutputMapperTest, ChannelCountOrOne) {
  EXPECT_EQ(channel_count_or_one(0), 1);
  EXPECT_EQ(channel_count_or_one(6), 6);
}

TEST(OutputMapperTest, TakeLockedSlotEmptiesTheSlot) {
  PoisonMutex<std::optional<int>> slot("slot", 5);
  EXPECT_EQ(take_locked_slot(slot), 5);
  EXPECT_EQ(take_locked_slot(slot), std::nullopt);
}

TEST(OutputMapperTest, TakeLockedSlotOfAPoisonedSlotGivesNothing) {
  PoisonMutex<std::optional<int>> slot("slot", 5);
  try {
    auto guard = slot.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(take_locked_slot(slot), std::nullopt);
}

}  // namespace
}  // namespace daw::audio_engine

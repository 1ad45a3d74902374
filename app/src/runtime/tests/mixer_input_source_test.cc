/*
 * These tests exercise the mixer input source, which reads a device's ring, picks a channel or
 * pair, converts between the device and engine rates, and adds the result into stereo engine
 * blocks. Each test builds a detached consumer and producer, fills the producer as the device
 * would, and then calls `render_at`. Covered are creation errors, the label, channel selection and
 * clamping, fading at underruns and recovery, conversion quality, the converter's block limit,
 * drift correction over ten minutes of simulated time, and real-time safety of the pull.
 */
#include "korvanel/runtime/mixer_input_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "realtime_guard.h"

namespace korvanel::runtime {
namespace {

using daw::SampleRing;

const std::string kDevice = "name:v1:in:Interface";

struct Rig {
  std::shared_ptr<InputConsumer> consumer;
  SampleRing::Producer device;
  std::unique_ptr<MixerInputSource> source;
};

// A source on a ring that the test fills itself, as the device would.
Rig rig(std::uint32_t device_rate, std::uint16_t channels, InputKey key,
        std::uint32_t engine_rate, std::uint32_t buffer_frames = 512) {
  // The ring is created detached, so no device runs. The test owns the producer side, and the
  // source takes the consumer.
  auto [consumer, producer] = InputConsumer::detached(device_rate, buffer_frames, channels);
  auto source = MixerInputSource::create(consumer, key, engine_rate);
  // A failed creation is recorded as a failure and leaves `source` null, so later dereferences in
  // that test would crash rather than pass.
  if (!source) ADD_FAILURE() << source.error();
  return {consumer, std::move(producer), source ? std::move(*source) : nullptr};
}

// `frames` frames whose channel c holds (c + 1) / 10 times `level`.
std::vector<float> frames_of(std::size_t frames, std::uint16_t channels, float level = 1.0f) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // For example, channel 2 of a full-level frame holds 0.3. Distinct per-channel values let
      // the tests tell which device channel reached each output side.
      out[f * channels + c] = level * static_cast<float>(c + 1) / 10.0f;
    }
  }
  return out;
}

std::vector<float> pull(MixerInputSource& source, std::size_t frames, std::uint32_t rate) {
  // The output is always stereo and starts at zero. Because the source adds into it, the values
  // read back are exactly what the source contributed.
  std::vector<float> out(2 * frames, 0.0f);
  source.render_at(0, rate, out);
  return out;
}

TEST(MixerInputSourceTest, CreationTakesTheRingOnce) {
  auto [consumer, producer] = InputConsumer::detached(48000, 512, 2);
  const InputKey key{kDevice, 0, 2};
  auto first = MixerInputSource::create(consumer, key, 48000);
  ASSERT_TRUE(first) << first.error();
  // A consumer can back only one source: the second create on the same consumer fails.
  auto second = MixerInputSource::create(consumer, key, 48000);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "input ring consumer already taken");
}

TEST(MixerInputSourceTest, AZeroRateFailsTheConverterSetUp) {
  struct Case {
    std::uint32_t device, engine;
    std::string inner;
  };
  const Case cases[] = {{0, 48000, "invalid sample rate: input=0, output=48000"},
                        {44100, 0, "invalid sample rate: input=44100, output=0"}};
  for (const Case& c : cases) {
    auto [consumer, producer] = InputConsumer::detached(c.device, 512, 2);
    // The error wraps the converter's own message after a fixed prefix.
    auto source = MixerInputSource::create(consumer, {kDevice, 0, 2}, c.engine);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), "input sample rate converter setup failed: " + c.inner);
  }
}

TEST(MixerInputSourceTest, TheLabelNamesDeviceChannelsAndRates) {
  auto stereo = rig(44100, 2, {kDevice, 0, 2}, 48000);
  EXPECT_EQ(stereo.source->name(),
            "AudioInterfaceInput(device=Some(\"name:v1:in:Interface\"), ch=0+2, sr=44100 -> "
            "48000)");
  // Wider runs play their first two channels; the default device shows as None.
  auto wide = rig(48000, 8, {std::nullopt, 4, 4}, 48000);
  // The key asks for 4 channels from channel 4, but the label shows `4+2` because only two are
  // played.
  EXPECT_EQ(wide.source->name(), "AudioInterfaceInput(device=None, ch=4+2, sr=48000 -> 48000)");
  // The reported latency equals the ring's buffer of 512 frames.
  EXPECT_EQ(wide.source->latency_frames(), 512u);
  EXPECT_FALSE(wide.source->is_silent_in(0, 512));
}

TEST(MixerInputSourceTest, PicksTheSelectedChannelOrPair) {
  struct Case {
    std::uint16_t device_channels;
    InputKey key;
    float left, right;
  };
  // Each row's expected values follow from (c + 1) / 10. On 4 channels, pair {2, 2} gives channels
  // 2 and 3, so 0.3 and 0.4. Mono {1, 1} puts channel 1 (0.2) on both sides. On 8 channels, {5, 3}
  // plays only 5 and 6, so 0.6 and 0.7.
  const Case cases[] = {
      {2, {kDevice, 0, 2}, 0.1f, 0.2f},
      {4, {kDevice, 2, 2}, 0.3f, 0.4f},
      {4, {kDevice, 1, 1}, 0.2f, 0.2f},
      {8, {kDevice, 5, 3}, 0.6f, 0.7f},
  };
  for (const Case& c : cases) {
    auto r = rig(48000, c.device_channels, c.key, 48000);
    const std::vector<float> block = frames_of(64, c.device_channels);
    ASSERT_EQ(r.device.write(block, c.device_channels), block.size());
    const auto out = pull(*r.source, 64, 48000);
    for (std::size_t f = 0; f < 64; ++f) {
      ASSERT_FLOAT_EQ(out[2 * f], c.left) << r.source->name() << " frame " << f;
      ASSERT_FLOAT_EQ(out[2 * f + 1], c.right) << r.source->name() << " frame " << f;
    }
  }
}

TEST(MixerInputSourceTest, ASelectionBeyondTheDeviceWarnsOnceAndPlaysItsLastChannel) {
  const std::string tail =
      " but device opened at 2 channels — pick will be clamped (= 全 channel 同じ音になる症状の原因)\n";
  struct Case {
    std::uint16_t first, count;
    std::string warning;
  };
  const Case cases[] = {
      {3, 1,
       "[mixer-input] WARNING: channel selection out of range: "
       "device=Some(\"name:v1:in:Interface\") requested ch_index=3 ch_count=1" + tail},
      {1, 2,
       "[mixer-input] WARNING: channel selection out of range: "
       "device=Some(\"name:v1:in:Interface\") requested ch_index=1 ch_count=2" + tail},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = rig(48000, 2, {kDevice, c.first, c.count}, 48000);
    const std::vector<float> block = frames_of(32, 2);
    r.device.write(block, 2);
    // Two pulls follow, but the expected stderr holds the warning once, so it must not repeat on
    // every pull.
    const auto out = pull(*r.source, 32, 48000);
    r.device.write(block, 2);
    pull(*r.source, 32, 48000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    // Both a start past the device and a pair running past it fall back to the device's last
    // channel on both sides.
    for (float sample : out) ASSERT_FLOAT_EQ(sample, 0.2f);  // device channel 1
  }
}

TEST(MixerInputSourceTest, TheSourceAddsIntoTheMix) {
  auto r = rig(48000, 1, {kDevice, 0, 1}, 48000);
  r.device.write(frames_of(16, 1), 1);
  // The output starts at 0.5. Mono 0.1 added on both sides gives 0.6, which shows the source adds
  // rather than overwrites.
  std::vector<float> out(32, 0.5f);
  r.source->render_at(0, 48000, out);
  for (float sample : out) EXPECT_FLOAT_EQ(sample, 0.6f);
  EXPECT_EQ(r.source->pull_count(), 1u);
}

TEST(MixerInputSourceTest, AnUnderrunFadesOutGoesSilentAndTheNextAudioFadesIn) {
  auto r = rig(48000, 2, {kDevice, 0, 2}, 48000);
  // Half a block of ones.
  r.device.write(std::vector<float>(2 * 128, 1.0f), 2);
  const auto short_block = pull(*r.source, 256, 48000);
  for (std::size_t f = 0; f < 256; ++f) {
    // Only 128 of the 256 frames are there. The last 32 available frames fade linearly, so frame
    // 112 is 1 - 16/32 = 0.5, and frames from 128 on are silent.
    const float expected = f < 96    ? 1.0f
                           : f < 128 ? 1.0f - static_cast<float>(f - 96) / 32.0f
                                     : 0.0f;
    ASSERT_FLOAT_EQ(short_block[2 * f], expected) << "frame " << f;
    ASSERT_FLOAT_EQ(short_block[2 * f + 1], expected) << "frame " << f;
  }
  // The fade-in runs on over reads shorter than it: 20 frames, then 64.
  r.device.write(std::vector<float>(2 * 84, 1.0f), 2);
  const auto first = pull(*r.source, 20, 48000);
  const auto second = pull(*r.source, 64, 48000);
  for (std::size_t f = 0; f < 84; ++f) {
    const float sample = f < 20 ? first[2 * f] : second[2 * (f - 20)];
    // The 32-frame fade-in keeps its position across pulls. Frame 20, the first of the second
    // pull, is 20/32 = 0.625.
    const float expected = f < 32 ? static_cast<float>(f) / 32.0f : 1.0f;
    ASSERT_FLOAT_EQ(sample, expected) << "frame " << f;
  }
}

TEST(MixerInputSourceTest, AShortUnderrunFadesOutEveryFrameItHas) {
  auto r = rig(48000, 1, {kDevice, 0, 1}, 48000);
  r.device.write(std::vector<float>(8, 1.0f), 1);
  const auto out = pull(*r.source, 64, 48000);
  for (std::size_t f = 0; f < 64; ++f) {
    // With only 8 frames, fewer than the 32-frame fade, the fade spans all 8, so frame 4 is 1 -
    // 4/8 = 0.5.
    const float expected = f < 8 ? 1.0f - static_cast<float>(f) / 8.0f : 0.0f;
    ASSERT_FLOAT_EQ(out[2 * f], expected) << "frame " << f;
  }
  // An empty ring adds nothing at all.
  const auto empty = pull(*r.source, 64, 48000);
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float s) { return s == 0.0f; }));
}

TEST(MixerInputSourceTest, ConversionPlaysAToneAtTheEngineRate) {
  auto r = rig(44100, 2, {kDevice, 0, 2}, 48000);
  // A 1 kHz sine on the left, its negation on the right, fed ahead of the pulls.
  std::size_t device_frame = 0;
  auto feed = [&](std::size_t frames) {
    std::vector<float> block(2 * frames);
    for (std::size_t f = 0; f < frames; ++f, ++device_frame) {
      const float s = static_cast<float>(
          0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(device_frame) / 44100.0));
      block[2 * f] = s;
      block[2 * f + 1] = -s;
    }
    r.device.write(block, 2);
  };
  // 512 engine frames need about 470.4 device frames. The 1024-frame head start covers the
  // 0.4-frame shortfall per pull, which comes to 16 frames over 40 pulls.
  feed(1024);
  std::vector<float> left;
  for (int i = 0; i < 40; ++i) {
    feed(470);
    const auto out = pull(*r.source, 512, 48000);
    for (std::size_t f = 0; f < 512; ++f) {
      // Right equals minus left on every frame, so conversion keeps the two channels apart and in
      // step.
      ASSERT_FLOAT_EQ(out[2 * f], -out[2 * f + 1]);
      left.push_back(out[2 * f]);
    }
  }
  // After the converter's delay and the first pulls: a full-scale 1 kHz tone, 48 samples
  // per period, so the signal repeats every 48 frames.
  float peak = 0.0f;
  double mismatch = 0.0;
  // Checking starts at frame 8192, which is pull 16, past the start-up. At 48 kHz a 1 kHz tone
  // repeats every 48 frames, so frames 48 apart must match.
  for (std::size_t f = 8192; f + 48 < left.size(); ++f) {
    peak = std::max(peak, std::abs(left[f]));
    mismatch = std::max(mismatch, static_cast<double>(std::abs(left[f] - left[f + 48])));
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  EXPECT_LT(mismatch, 0.02);
}

TEST(MixerInputSourceTest, ABlockLongerThanTheConverterChunkProducesNothing) {
  auto r = rig(44100, 2, {kDevice, 0, 2}, 48000);
  r.device.write(frames_of(2000, 2), 2);
  // 4097 frames is one more than the converter's chunk. The block is left untouched at 0.25 and
  // nothing is added.
  std::vector<float> out(2 * 4097, 0.25f);
  r.source->render_at(0, 48000, out);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.25f; }));
  // A block of 4096 frames still converts.
  std::vector<float> longest(2 * 4096, 0.0f);
  r.source->render_at(0, 48000, longest);
  EXPECT_TRUE(std::any_of(longest.begin(), longest.end(), [](float s) { return s != 0.0f; }));
}

// This test simulates ten minutes of a device clock that runs slightly fast against the engine,
// and checks that drift correction keeps the ring from overflowing or emptying.
TEST(MixerInputSourceTest, DriftCorrectionKeepsTheRingFillBoundedForTenMinutes) {
  // A 44.1 kHz device whose clock runs 0.3% fast delivers 512-frame periods; the 48 kHz
  // engine pulls 512 frames per block. Exact frames, one thread: the device's periods that
  // fall due before each pull are written first.
  auto r = rig(44100, 2, {kDevice, 0, 2}, 48000);
  const std::size_t capacity = r.consumer->ring_capacity();
  ASSERT_EQ(capacity, 4096u);
  const std::vector<float> period = frames_of(512, 2);
  // 10 × 60 × 48000 / 512 = 56250 pulls, which is ten minutes of engine blocks.
  constexpr std::uint64_t kPulls = 10ull * 60 * 48000 / 512;
  // 470.4 × 1.003 ≈ 471.81 device frames are due per pull. `due` carries the fraction, so a
  // 512-frame period is written only once enough has built up.
  const double device_frames_per_pull = 512.0 * 44100.0 * 1.003 / 48000.0;
  double due = 0.0;
  // The fill the drift correction sees (before a pull) and what a pull leaves.
  std::size_t highest_before = 0;
  std::size_t lowest_after = capacity;
  std::uint64_t dropped = 0;
  std::vector<float> out(2 * 512);
  for (std::uint64_t pull_index = 0; pull_index < kPulls; ++pull_index) {
    for (due += device_frames_per_pull; due >= 512.0; due -= 512.0) {
      // A write shorter than the period means the ring was full, and those samples count as
      // dropped.
      dropped += period.size() - r.device.write(period, 2);
    }
    // 48000 / 512 = 93 pulls. The extremes are only tracked after this first second, so the
    // start-up fill is left out.
    const bool settled = pull_index >= 48000 / 512;  // after the first second
    // Capacity minus the producer's refreshed writable space is the current fill.
    if (settled) highest_before = std::max(highest_before, capacity - r.device.refresh());
    r.source->render_at(0, 48000, out);
    if (settled) lowest_after = std::min(lowest_after, capacity - r.device.refresh());
  }
  EXPECT_EQ(dropped, 0u);
  // Never empty, never full: the fill swings by one device period around half.
  EXPECT_GT(lowest_after, 0u);
  // With a capacity of 4096, the fill before a pull must stay at or below 3072, that is half plus
  // two periods' worth.
  EXPECT_LE(highest_before, capacity / 2 + 1024);
}

TEST(MixerInputSourceTest, ThePullNeitherAllocatesNorLocks) {
  struct Case {
    std::uint32_t device_rate;
    std::size_t frames;
  };
  // Equal rates and conversion; full rings, an underrun, a chunk change and an overlong block.
  const Case cases[] = {{48000, 512}, {44100, 512}, {44100, 128}, {44100, 5000}};
  for (const Case& c : cases) {
    auto r = rig(c.device_rate, 2, {kDevice, 0, 2}, 48000);
    const std::vector<float> block = frames_of(512, 2);
    std::vector<float> out(2 * c.frames);
    // The guard is built after the rig and buffers exist, so only the writes and pulls in the loop
    // are counted.
    korvanel::testing::RealtimeGuard guard;
    for (int i = 0; i < 50; ++i) {
      // Every seventh round, from i = 3, writes nothing, so those pulls hit an underrun.
      if (i % 7 != 3) r.device.write(block, 2);
      r.source->render_at(0, 48000, out);
    }
    const std::size_t violations = guard.violations();
    EXPECT_EQ(violations, 0u) << c.device_rate << " Hz, " << c.frames
                              << " frames: " << guard.report();
  }
}

}  // namespace
}  // namespace korvanel::runtime

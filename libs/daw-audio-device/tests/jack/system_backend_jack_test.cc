// The real back end against the private JACK server of the test run (dummy driver, 2 in,
// 2 out, 48 kHz, 256-frame periods).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daw/audio_device/system_audio_backend.h"
#include "jack_test_client.h"

namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class JackBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() || !jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
  }
};

class FrameCounter final : public AudioRenderCallback {
 public:
  explicit FrameCounter(std::atomic<std::uint64_t>& frames) : frames_(frames) {}
  void render(std::span<float> buffer, std::size_t frames, const RenderTiming&) noexcept override {
    for (float& sample : buffer)
      sample = 0.0f;
    frames_.fetch_add(frames, std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint64_t>& frames_;
};

TEST_F(JackBackend, ChoosesJackAndListsTheSystemDevice) {
  EXPECT_EQ(choose_system_audio_api(), SystemAudioApi::Jack);
  SystemAudioBackend backend;
  auto outputs = backend.enumerate_devices(AudioDeviceDirection::Output);
  ASSERT_TRUE(outputs) << outputs.error().to_string();
  const AudioDeviceInfo* system = nullptr;
  for (const auto& info : *outputs) {
    if (info.id == "name:v1:out:system") system = &info;
  }
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->name, "system");
  EXPECT_EQ(system->max_channels, 2);
  EXPECT_TRUE(system->is_default);
  auto inputs = backend.enumerate_devices(AudioDeviceDirection::Input);
  ASSERT_TRUE(inputs);
  bool found_input = false;
  for (const auto& info : *inputs)
    found_input |= info.id == "name:v1:in:system";
  EXPECT_TRUE(found_input);
  auto format = backend.default_output_config(std::nullopt);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, (AudioStreamFormat{48000, 512, 2}));
}

TEST_F(JackBackend, OutputStreamRunsInRealTimeAndStopsPromptly) {
  SystemAudioBackend backend;
  std::atomic<std::uint64_t> frames{0};
  auto opened = backend.open_output_stream(std::nullopt, {48000, 0, 2},
                                           std::make_unique<FrameCounter>(frames));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->device_id, "name:v1:out:system");
  // The server's period, not the request of 0 (the device default).
  EXPECT_EQ(opened->format, (AudioStreamFormat{48000, 256, 2}));
  EXPECT_TRUE(opened->stream->is_alive());

  // The dummy driver keeps real time only roughly on a loaded machine (late cycles are
  // skipped without real-time scheduling), so the rate is checked with a wide margin.
  std::this_thread::sleep_for(300ms);  // past the start-up
  const std::uint64_t first = frames.load();
  const auto begin = Clock::now();
  std::this_thread::sleep_for(2s);
  const std::uint64_t counted = frames.load() - first;
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double rate = static_cast<double>(counted) / seconds;
  EXPECT_GT(rate, 48000.0 * 0.5);
  EXPECT_LT(rate, 48000.0 * 1.25);
  EXPECT_EQ(counted % 256, 0u);  // whole server periods
  opened->stream->refresh_alive();
  EXPECT_TRUE(opened->stream->is_alive());

  AliveFlag alive = opened->stream->alive_flag();
  const auto stop_begin = Clock::now();
  opened->stream.reset();
  EXPECT_LT(Clock::now() - stop_begin, 1s);
  EXPECT_FALSE(alive->load());
  const std::uint64_t after_stop = frames.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames.load(), after_stop);
}

TEST_F(JackBackend, FixedBufferRequestStillReportsTheServerPeriod) {
  SystemAudioBackend backend;
  std::atomic<std::uint64_t> frames{0};
  auto opened = backend.open_output_stream("name:v1:out:system", {48000, 1024, 1},
                                           std::make_unique<FrameCounter>(frames));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->format.buffer_frames, 256u);
  EXPECT_EQ(opened->format.channels, 1);
  auto missing = backend.open_output_stream("name:v1:out:nowhere", {48000, 0, 2},
                                            std::make_unique<FrameCounter>(frames));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "audio device not found: name:v1:out:nowhere");
}

}  // namespace
}  // namespace daw::audio_device

/*
 * Tests the fake back end, which drives a render callback on a thread of its own using scripted
 * period lengths and keeps the samples it was given. The tests also cover the id text the library
 * gives devices, open failures and rate fallback, periods that the test releases one at a time,
 * errors that clear the alive flag, and the hooks run on the device thread. Each test reads what
 * happened from the log returned by last_stream(), which outlives the stream handle, so closing
 * can be checked after the handle is reset.
 */
#include "daw/audio_device/fake_audio_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daw/audio_device/stream_callbacks.h"
#include "realtime_guard.h"

namespace daw::audio_device {
namespace {

// No listed rates by default; the trailing true marks it as the default output.
FakeDevice speakers(std::vector<std::uint32_t> rates = {}) {
  return {"Speakers (USB Audio)", AudioDeviceDirection::Output, 2, std::move(rates), true};
}

// Writes the frame index of the period into both channels and counts its calls.
class CountingCallback final : public AudioRenderCallback {
 public:
  explicit CountingCallback(std::atomic<std::size_t>& frames_seen) : frames_seen_(frames_seen) {}
  // Writes i / 2 into sample i, so interleaved stereo reads 0,0,1,1,2,2 in each period, and adds
  // the period's frame count to the shared counter.
  void render(std::span<float> buffer, std::size_t frames, const RenderTiming& timing) noexcept
      override {
    // A period that comes with a callback or playback time is left unwritten and uncounted, so the
    // frame totals below also show that the fake passes neither.
    if (timing.callback_time || timing.playback_time) return;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i / 2);
    frames_seen_.fetch_add(frames);
  }

 private:
  std::atomic<std::size_t>& frames_seen_;
};

TEST(AudioDeviceId, NamesDirectionAndDevice) {
  EXPECT_EQ(audio_device_id(AudioDeviceDirection::Output, "Speakers (USB Audio)"),
            "name:v1:out:Speakers (USB Audio)");
  EXPECT_EQ(audio_device_id(AudioDeviceDirection::Input, "Mic"), "name:v1:in:Mic");
  EXPECT_EQ(direction_name(AudioDeviceDirection::Input), "Input");
}

// Periods cycle through {3, 5}, so four callbacks give 3+5+3+5 = 16 frames; the first 16 recorded
// samples are the 3-frame ramp then the 5-frame ramp. The opened format still reports the
// requested 256 frames.
TEST(FakeAudioBackend, RunsChosenPeriodsAndRecordsTheOutput) {
  FakeDeviceOptions options;
  options.devices = {speakers()};
  options.periods = {3, 5};
  options.max_callbacks = 4;
  options.record_samples = 64;
  FakeAudioBackend backend(options);
  std::atomic<std::size_t> frames{0};
  auto opened = backend.open_output_stream(std::nullopt, {48000, 256, 2},
                                           std::make_unique<CountingCallback>(frames));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->device_id, "name:v1:out:Speakers (USB Audio)");
  EXPECT_EQ(opened->format, (AudioStreamFormat{48000, 256, 2}));
  auto log = backend.last_stream();
  ASSERT_TRUE(log->wait_for_callbacks(4));
  EXPECT_EQ(frames.load(), 16u);
  EXPECT_EQ(log->period_frames(), (std::vector<std::uint32_t>{3, 5, 3, 5}));
  const std::vector<float> expected = {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  const std::vector<float> recorded = log->recorded();
  ASSERT_GE(recorded.size(), 16u);
  EXPECT_EQ(std::vector<float>(recorded.begin(), recorded.begin() + 16), expected);
  EXPECT_TRUE(opened->stream->is_alive());
  opened->stream.reset();
  EXPECT_FALSE(log->alive()->load());
  EXPECT_TRUE(log->closed());
}

// The before_period hook holds each period until the test releases it; release returns the running
// total released, 2 and then 3.
TEST(FakeAudioBackend, ATestStepsTheDeviceBeforeEachPeriod) {
  auto steps = std::make_shared<FakeDeviceSteps>();
  FakeDeviceOptions options;
  options.devices = {speakers()};
  options.periods = {4};
  options.before_period = FakeDeviceSteps::hook(steps);
  FakeAudioBackend backend(options);
  std::atomic<std::size_t> frames{0};
  auto opened = backend.open_output_stream(std::nullopt, {48000, 4, 2},
                                           std::make_unique<CountingCallback>(frames));
  ASSERT_TRUE(opened);
  auto log = backend.last_stream();
  // Gives a free-running device time to call back, so a zero count shows the hook really holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log->callbacks(), 0u);
  EXPECT_EQ(steps->release(2), 2u);
  ASSERT_TRUE(log->wait_for_callbacks(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log->callbacks(), 2u);
  EXPECT_EQ(frames.load(), 8u);
  EXPECT_EQ(steps->release(1), 3u);
  ASSERT_TRUE(log->wait_for_callbacks(3));
  // A held device must be let go before its stream can close.
  steps->open();
  opened->stream.reset();
  EXPECT_TRUE(log->closed());
}

// A missing id reports that id; with no input device the detail is "default-input"; 44100 is not
// among the device's rates {48000}, so the stream opens at 48000.
TEST(FakeAudioBackend, OpenFailuresAndRateFallback) {
  FakeDeviceOptions options;
  options.devices = {speakers({48000})};
  FakeAudioBackend backend(options);
  auto missing = backend.open_output_stream(std::string("name:v1:out:Gone"), {48000, 512, 2},
                                            nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "audio device not found: name:v1:out:Gone");
  auto no_input = backend.open_input_stream(std::nullopt, {48000, 512, 1}, nullptr);
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error().detail(), "default-input");
  auto fallback = backend.open_output_stream(std::nullopt, {44100, 512, 2}, nullptr);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->format.sample_rate, 48000u);
}

// raise_error clears both the stream's own answer and the shared flag copied out earlier, while
// the stream stays open.
TEST(FakeAudioBackend, ErrorClearsAliveWhileTheStreamStaysOpen) {
  FakeDeviceOptions options;
  options.devices = {speakers()};
  options.max_callbacks = 1;
  FakeAudioBackend backend(options);
  auto opened = backend.open_output_stream(std::nullopt, {48000, 512, 2}, nullptr);
  ASSERT_TRUE(opened);
  AliveFlag alive = opened->stream->alive_flag();
  backend.last_stream()->raise_error("device went away");
  EXPECT_FALSE(opened->stream->is_alive());
  EXPECT_FALSE(alive->load());
  EXPECT_FALSE(backend.last_stream()->closed());
}

// Frames are buffer length over channels, 1024 / 2 = 512; with zero channels the counter does not
// move.
TEST(StreamCallbacks, FramesAreLengthOverChannels) {
  std::atomic<std::size_t> frames{0};
  CountingCallback callback(frames);
  std::vector<float> buffer(1024);
  run_output_period(callback, 2, buffer);
  EXPECT_EQ(frames.load(), 512u);
  run_output_period(callback, 0, buffer);
  EXPECT_EQ(frames.load(), 512u);
}

// The guard is made and read on the device thread itself; violations starts at 99, so an end hook
// that never ran fails the check.
TEST(FakeAudioBackend, DeviceThreadHooksCanGuardTheCallbacks) {
  std::unique_ptr<korvanel::testing::RealtimeGuard> guard;
  std::atomic<std::size_t> violations{99};
  FakeDeviceOptions options;
  options.devices = {speakers()};
  options.max_callbacks = 50;
  options.record_samples = 50 * 1024;
  options.on_thread_start = [&] { guard = std::make_unique<korvanel::testing::RealtimeGuard>(); };
  options.on_thread_end = [&] {
    violations = guard->violations();
    guard.reset();
  };
  FakeAudioBackend backend(options);
  std::atomic<std::size_t> frames{0};
  auto opened = backend.open_output_stream(std::nullopt, {48000, 512, 2},
                                           std::make_unique<CountingCallback>(frames));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(backend.last_stream()->wait_for_callbacks(50));
  // The check below relies on the device thread having ended, and so run on_thread_end, by the
  // time the reset returns.
  opened->stream.reset();
  EXPECT_EQ(violations.load(), 0u);
}

}  // namespace
}  // namespace daw::audio_device

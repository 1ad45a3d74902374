#pragma once

// A fake stereo output device that plays only the periods a test releases, so that the test
// knows exactly which periods ran between two points of its own; optionally its thread runs
// under the real-time guard, whose counts are read out when the thread ends. A fixture keeps
// one as a member; it lets the device run freely when it goes, before the stream is dropped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "daw/audio_device/fake_audio_backend.h"
#include "realtime_guard.h"

namespace korvanel::testing {

class SteppedFakeDevice {
 public:
  struct Options {
    std::uint32_t period = 512;
    std::uint32_t sample_rate = 48000;
    std::size_t record_frames = 0;  // frames of output kept, from the first period
    bool guarded = false;           // the device thread under the real-time guard
  };

  // What the guard saw on the device thread; SIZE_MAX until the thread ended.
  struct GuardCounts {
    std::size_t allocations = SIZE_MAX;
    std::size_t deallocations = SIZE_MAX;
    std::size_t locks = SIZE_MAX;
    std::size_t exceptions = SIZE_MAX;
    std::string report;
  };

  explicit SteppedFakeDevice(const Options& options) {
    daw::audio_device::FakeDeviceOptions device;
    device.devices = {{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2,
                       {options.sample_rate}, true}};
    device.periods = {options.period};
    device.record_samples = 2 * options.record_frames;
    device.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    if (options.guarded) {
      device.on_thread_start = [this] { guard_ = std::make_unique<RealtimeGuard>(); };
      device.on_thread_end = [this] {
        counts_ = {guard_->allocations(), guard_->deallocations(), guard_->locks(),
                   guard_->exceptions(), guard_->report()};
        guard_.reset();
      };
    }
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(device);
  }
  ~SteppedFakeDevice() { steps_->open(); }
  SteppedFakeDevice(const SteppedFakeDevice&) = delete;
  SteppedFakeDevice& operator=(const SteppedFakeDevice&) = delete;

  // A back end over the same device and steps, for the engine or the runtime to open.
  std::unique_ptr<daw::audio_device::FakeAudioBackend> make_backend() const {
    return std::make_unique<daw::audio_device::FakeAudioBackend>(*backend_);
  }
  // The same as the factory the audio engine state opens its output through.
  auto backend_factory() const {
    return [backend = backend_]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                                   daw::AudioEngineError> {
      return std::make_unique<daw::audio_device::FakeAudioBackend>(*backend);
    };
  }
  std::shared_ptr<daw::audio_device::FakeStreamLog> stream() const {
    return backend_->last_stream();
  }

  // Lets `periods` periods play and waits until they did.
  void play_periods(std::uint32_t periods,
                    std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total, patience));
  }
  // From now on the device runs freely; needed before its stream is dropped.
  void open() { steps_->open(); }

  const GuardCounts& guard_counts() const { return counts_; }

 private:
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::unique_ptr<RealtimeGuard> guard_;
  GuardCounts counts_;
};

}  // namespace korvanel::testing

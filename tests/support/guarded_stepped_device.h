#pragma once

// An in-memory stereo output device that plays only the periods a test releases, with its
// callback under the real-time guard from the first period to the last:
//
//   GuardedSteppedDevice device(48000, 128);
//   auto audio = std::make_shared<runtime::AudioEngineState>(device.factory());
//   audio->start(); device.play(4);
//   ... stop the runtime ...
//   EXPECT_EQ(device.violations(), 0u) << device.report();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "realtime_guard.h"

namespace korvanel::testing {

class GuardedSteppedDevice {
 public:
  GuardedSteppedDevice(std::uint32_t rate, std::uint32_t period, std::size_t recorded_periods = 4000) {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {daw::audio_device::FakeDevice{
        "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {rate}, true}};
    options.periods = {period};
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    options.record_samples = std::size_t{period} * 2 * recorded_periods;
    options.on_thread_start = [this] { guard_ = std::make_unique<RealtimeGuard>(); };
    options.on_thread_end = [this] {
      violations_ = guard_->allocations() + guard_->deallocations() + guard_->locks();
      report_ = guard_->report();
      guard_.reset();
    };
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
  }

  // Every start opens a copy of this device; copies share its streams.
  runtime::AudioBackendFactory factory() const { return fake_backend_factory(*backend_); }
  daw::audio_device::FakeAudioBackend& backend() { return *backend_; }

  // Runs `periods` more periods of the last stream and waits until they ran.
  void play(std::uint32_t periods) {
    if (!backend_->last_stream()) return;
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total));
  }
  // Lets the device run freely (before a stream is stopped).
  void open() { steps_->open(); }

  // Allocations, frees and locks the callback made, and their report, once its thread ended.
  std::size_t violations() const { return violations_; }
  const std::string& report() const { return report_; }

 private:
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::unique_ptr<RealtimeGuard> guard_;
  std::size_t violations_ = 0;
  std::string report_;
};

}  // namespace korvanel::testing

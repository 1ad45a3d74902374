#pragma once

// An in-memory audio device for exact-frame tests. An opened stream runs a thread of its own
// that calls the data callback with the chosen period sizes, in turn, and records what the
// callback wrote into storage reserved at opening, so the device thread itself never
// allocates or locks and a test can put a real-time guard on it (the thread hooks).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_device/audio_backend.h"

namespace daw::audio_device {

struct FakeDevice {
  std::string name;
  AudioDeviceDirection direction = AudioDeviceDirection::Output;
  std::uint16_t channels = 2;
  std::vector<std::uint32_t> sample_rates;  // empty: every rate
  bool is_default = false;
};

struct FakeDeviceOptions {
  std::vector<FakeDevice> devices;
  std::vector<std::uint32_t> periods{512};  // frames per callback, used in turn
  std::size_t max_callbacks = 0;            // 0: until the stream is dropped
  std::size_t record_samples = 0;           // samples of output kept, from the first period
  std::chrono::microseconds pace{0};        // pause between callbacks
  std::function<void()> on_thread_start;    // on the device thread, before the first period
  std::function<void()> on_thread_end;      // on the device thread, after the last period
  // On the device thread before each period: a test that steps the device holds it here
  // (FakeDeviceSteps), and lets it go before the stream is dropped.
  std::function<void()> before_period;
  std::optional<AudioEngineError> open_error;
};

// Steps a fake device from another thread: installed as `before_period`, it holds the
// device before each period until that period is released, so a test (or a benchmark) knows
// exactly which periods ran between two points of its own. The device thread waits on a
// futex: no lock, no allocation.
class FakeDeviceSteps {
 public:
  // The `before_period` hook over `steps`, which it keeps alive.
  static std::function<void()> hook(std::shared_ptr<FakeDeviceSteps> steps);

  // On the device thread.
  void before_period() noexcept;
  // Lets `periods` more periods run; answers how many were released in all (the count to
  // wait for on the stream log).
  std::uint32_t release(std::uint32_t periods) noexcept;
  // From now on the device runs freely; needed before its stream is dropped.
  void open() noexcept;

 private:
  std::atomic<std::uint32_t> allowed_{0};
  std::atomic<std::uint32_t> started_{0};
  std::atomic<bool> open_{false};
};

// What one opened stream did; shared by the stream, its thread and the test.
class FakeStreamLog {
 public:
  std::size_t callbacks() const noexcept { return callbacks_.load(std::memory_order_acquire); }
  // Blocks until `count` callbacks ran or the stream ended; false on the timeout.
  bool wait_for_callbacks(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The recorded output, complete up to the callbacks counted when it is read.
  std::vector<float> recorded() const;
  std::vector<std::uint32_t> period_frames() const;
  // The device reports an error: the stream's error callback runs (the alive flag clears).
  void raise_error(std::string_view text) const;
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  const AliveFlag& alive() const noexcept { return alive_; }
  AudioStreamFormat format() const noexcept { return format_; }

 private:
  friend class FakeAudioBackend;
  friend class FakeStream;

  AudioDeviceDirection direction_ = AudioDeviceDirection::Output;
  AudioStreamFormat format_{};
  AliveFlag alive_;
  std::atomic<std::size_t> callbacks_{0};
  std::atomic<std::size_t> recorded_{0};
  std::atomic<bool> closed_{false};
  std::vector<float> record_;            // reserved at opening, written by the device thread
  std::vector<std::uint32_t> periods_;   // one per callback, up to its reserved size
};

class FakeAudioBackend final : public AudioBackend {
 public:
  explicit FakeAudioBackend(FakeDeviceOptions options);

  Expected<std::vector<AudioDeviceInfo>, AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) override;
  Expected<AudioStreamFormat, AudioEngineError> default_output_config(
      const std::optional<std::string>& device_id) override;
  Expected<OpenedAudioStream, AudioEngineError> open_output_stream(
      const std::optional<std::string>& device_id, AudioStreamFormat requested,
      std::unique_ptr<AudioRenderCallback> callback) override;
  Expected<OpenedAudioStream, AudioEngineError> open_input_stream(
      const std::optional<std::string>& device_id, AudioStreamFormat requested,
      std::unique_ptr<AudioCaptureCallback> callback) override;

  // The log of every stream opened so far, oldest first (shared with copies of the backend).
  std::vector<std::shared_ptr<FakeStreamLog>> streams() const;
  std::shared_ptr<FakeStreamLog> last_stream() const;

 private:
  struct Shared {
    FakeDeviceOptions options;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<FakeStreamLog>> logs;
  };
  Expected<const FakeDevice*, AudioEngineError> find_device(
      AudioDeviceDirection direction, const std::optional<std::string>& id) const;
  Expected<OpenedAudioStream, AudioEngineError> open(
      AudioDeviceDirection direction, const std::optional<std::string>& id,
      AudioStreamFormat requested, std::unique_ptr<AudioRenderCallback> render,
      std::unique_ptr<AudioCaptureCallback> capture);

  std::shared_ptr<Shared> shared_;
};

}  // namespace daw::audio_device

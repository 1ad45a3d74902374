#pragma once

// Tells the rest of the program that the set of audio devices changed, by polling: a thread
// ("device-event-subscriber-polling", OS name "kvl-devpoll") lists every output and input
// device every 2 seconds and calls the starter's callback when the sorted list differs from
// the previous one, at most once per 200 ms.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"

namespace daw::audio_device {

// Called on the polling thread; must not wait for that thread.
using DeviceChangeCallback = std::function<void()>;

// Outputs then inputs, stably sorted by id bytes.
using DeviceSnapshot = std::vector<AudioDeviceInfo>;
Expected<DeviceSnapshot, AudioEngineError> take_device_snapshot(AudioBackend& backend);

// Calls the callback unless the previous call was less than `min_interval` ago. The
// callback runs inside the lock; once a callback has thrown, no later call gets through.
class ThrottledDeviceCallback {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  ThrottledDeviceCallback(DeviceChangeCallback callback, std::chrono::milliseconds min_interval,
                          Now now = &Clock::now);
  void call();

 private:
  DeviceChangeCallback callback_;
  std::chrono::milliseconds min_interval_;
  Now now_;
  PoisonMutex<std::optional<Clock::time_point>> last_call_;
};

// How the polling thread paces itself: a pass every `sleeps_per_pass` sleeps of `sleep`; the
// stop flag is looked at before each sleep.
struct DevicePollPacing {
  std::chrono::milliseconds sleep{200};
  int sleeps_per_pass = 10;
};

class DeviceEventSubscription {
 public:
  DeviceEventSubscription(std::shared_ptr<std::atomic<bool>> stop,
                          std::shared_ptr<std::atomic<bool>> done, std::thread thread);
  DeviceEventSubscription(DeviceEventSubscription&&) noexcept = default;
  DeviceEventSubscription& operator=(DeviceEventSubscription&&) = delete;
  ~DeviceEventSubscription();

  // Sets the stop flag and joins the thread; at most one sleep plus one snapshot. Stopping
  // twice does nothing the second time.
  void stop();

  // Sets the stop flag and joins the thread if it ends within `limit`; otherwise leaves it
  // running detached and answers false. A device listing can hang inside the audio library
  // (a JACK client that never finishes closing), and the program's exit must not wait on it.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> done_;  // set by the thread as its last step
  std::optional<std::thread> thread_;
};

// Writes the start line, then polls until stopped.
DeviceEventSubscription start_device_event_subscriber(std::shared_ptr<AudioBackend> backend,
                                                      DeviceChangeCallback callback,
                                                      DevicePollPacing pacing = {});

}  // namespace daw::audio_device

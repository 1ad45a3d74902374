/*
 * Watches the audio device list by polling on a thread of its own and calls back when the list
 * changes. take_device_snapshot merges the output and input lists into one list sorted by id. The
 * polling loop compares each snapshot with the last good one and passes changes to a
 * ThrottledDeviceCallback, which drops calls that come too close together.
 * start_device_event_subscriber starts the thread and returns a DeviceEventSubscription that
 * shares a stop flag and a done flag with it and ends it by joining, or by detaching after a time
 * limit.
 */
#include "daw/audio_device/device_event_subscriber.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "daw/core/fatal.h"
#include "daw/core/log.h"

namespace daw::audio_device {
namespace {

// The native notification path is not built; the text says so in the words users know.
constexpr std::string_view kStartLine =
    "Windows native start failed: Windows native IMMNotificationClient subscription は "
    "follow-on PR で実装予定 (= DEC-51 / Stage C arch §3.2)。本 commit では polling fallback "
    "で動作 — polling fallback に切替";

// The wait between passes is cut into sleeps_per_pass slices so a stop is seen within one slice:
// for example, 10 slices of 50 ms give one pass every 500 ms, yet a stop is seen within about 50
// ms.
void polling_loop(const std::shared_ptr<AudioBackend>& backend,
                  const std::shared_ptr<ThrottledDeviceCallback>& callback,
                  const std::shared_ptr<std::atomic<bool>>& stop, DevicePollPacing pacing) {
  const auto stopping = [&] { return stop->load(std::memory_order_acquire); };
  std::optional<DeviceSnapshot> last;
  // The first snapshot is only a baseline; if it fails, the first later success becomes the
  // baseline, so no call fires for the state at start.
  if (auto first = take_device_snapshot(*backend)) last = std::move(*first);
  while (!stopping()) {
    for (int i = 0; i < pacing.sleeps_per_pass; ++i) {
      if (stopping()) return;
      std::this_thread::sleep_for(pacing.sleep);
    }
    auto current = take_device_snapshot(*backend);
    // A failed listing is skipped and the previous baseline kept, so one failure is never reported
    // as a change.
    if (!current) continue;
    const bool changed = last.has_value() && *current != *last;
    if (changed) callback->call();
    last = std::move(*current);
  }
}

}  // namespace

Expected<DeviceSnapshot, AudioEngineError> take_device_snapshot(AudioBackend& backend) {
  auto outputs = backend.enumerate_devices(AudioDeviceDirection::Output);
  if (!outputs) return Unexpected(std::move(outputs).error());
  auto inputs = backend.enumerate_devices(AudioDeviceDirection::Input);
  if (!inputs) return Unexpected(std::move(inputs).error());
  DeviceSnapshot snapshot = std::move(*outputs);
  snapshot.insert(snapshot.end(), std::make_move_iterator(inputs->begin()),
                  std::make_move_iterator(inputs->end()));
  // Sorting by id makes the comparison in the loop ignore the order the back end lists devices in;
  // the stable sort keeps entries with equal ids in listing order.
  std::stable_sort(snapshot.begin(), snapshot.end(),
                   [](const AudioDeviceInfo& a, const AudioDeviceInfo& b) { return a.id < b.id; });
  return snapshot;
}

ThrottledDeviceCallback::ThrottledDeviceCallback(DeviceChangeCallback callback,
                                                 std::chrono::milliseconds min_interval, Now now)
    : callback_(std::move(callback)),
      min_interval_(min_interval),
      now_(std::move(now)),
      last_call_("device callback throttle") {}

void ThrottledDeviceCallback::call() {
  // A zero interval calls straight through, with no clock read and no lock.
  if (min_interval_.count() == 0) {
    callback_();
    return;
  }
  const Clock::time_point now = now_();
  auto guard = last_call_.lock();
  // If the lock cannot be taken, the call is dropped.
  if (!guard) return;
  std::optional<Clock::time_point>& last = **guard;
  // With 200 ms, calls at 0, 150 and 250 ms fire at 0 and 250, because a dropped call does not
  // move the last time. The guard stays held through callback_, so calls that pass this check run
  // one at a time.
  if (last && now - *last < min_interval_) return;
  last = now;
  callback_();
}

DeviceEventSubscription::DeviceEventSubscription(std::shared_ptr<std::atomic<bool>> stop,
                                                 std::shared_ptr<std::atomic<bool>> done,
                                                 std::thread thread)
    : stop_(std::move(stop)), done_(std::move(done)), thread_(std::move(thread)) {}

DeviceEventSubscription::~DeviceEventSubscription() {
  if (stop_) stop();
}

void DeviceEventSubscription::stop() {
  stop_->store(true, std::memory_order_release);
  if (!thread_) return;
  // This blocks until the loop sees the flag, which can take one sleep slice plus one listing.
  if (thread_->joinable()) thread_->join();
  thread_.reset();
}

bool DeviceEventSubscription::stop_within(std::chrono::milliseconds limit) {
  stop_->store(true, std::memory_order_release);
  if (!thread_) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls the done flag every 5 ms until it is set or the limit passes; the result says whether
  // the thread had finished.
  while (!done_->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ended = done_->load(std::memory_order_acquire);
  if (thread_->joinable()) {
    // The thread owns everything it touches, so a detached one is safe to leave behind.
    if (ended) {
      thread_->join();
    } else {
      thread_->detach();
    }
  }
  thread_.reset();
  return ended;
}

DeviceEventSubscription start_device_event_subscriber(std::shared_ptr<AudioBackend> backend,
                                                      DeviceChangeCallback callback,
                                                      DevicePollPacing pacing) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  log_line("[device_event_subscriber] ", kStartLine);
  auto throttled = std::make_shared<ThrottledDeviceCallback>(std::move(callback),
                                                             std::chrono::milliseconds(200));
  std::thread thread;
  try {
    thread = std::thread([backend = std::move(backend), throttled = std::move(throttled),
                          stop_flag = stop, done, pacing]() mutable {
      pthread_setname_np(pthread_self(), "kvl-devpoll");
      try {
        polling_loop(backend, throttled, stop_flag, pacing);
      } catch (...) {
        // A failure ends polling only; the stopper joins as usual.
      }
      // The thread drops its own references before it sets done, so once done reads true it holds
      // none of them.
      backend.reset();
      throttled.reset();
      stop_flag.reset();
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    fatal("failed to spawn device-event-subscriber-polling thread");
  }
  return DeviceEventSubscription(std::move(stop), std::move(done), std::move(thread));
}

}  // namespace daw::audio_device

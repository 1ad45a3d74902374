// The device list cache and the device-change subscriber over a scripted back end.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "daw/audio_device/device_event_subscriber.h"
#include "daw/audio_device/device_list_cache.h"
#include "daw/core/log.h"
#include "wait_until.h"

namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::wait_until;
// Short names for the two directions, used throughout.
constexpr auto Out = AudioDeviceDirection::Output;
constexpr auto In = AudioDeviceDirection::Input;

// The id comes from audio_device_id, so equal names in one direction share an id; a max_channels
// of 0 means the same as channels, e.g. ("Mic", 0, false, 2) lists 0 default and 2 at most.
AudioDeviceInfo device(AudioDeviceDirection direction, std::string name, std::uint16_t channels,
                       bool is_default = false, std::uint16_t max_channels = 0) {
  return {audio_device_id(direction, name),
          name,
          channels,
          max_channels == 0 ? channels : max_channels,
          direction,
          is_default};
}

// Lists whatever the test put there last; a failure is set per direction.
class ScriptedBackend final : public AudioBackend {
 public:
  // Both lists are swapped under the mutex because the subscriber lists from its own thread while
  // the test changes them.
  void set(std::vector<AudioDeviceInfo> outputs, std::vector<AudioDeviceInfo> inputs) {
    std::lock_guard lock(mutex_);
    outputs_ = std::move(outputs);
    inputs_ = std::move(inputs);
  }
  // An engaged text makes every later listing of that direction fail; nullopt lets it succeed
  // again.
  void fail(AudioDeviceDirection direction, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    (direction == In ? input_error_ : output_error_) = std::move(text);
  }
  // Counts every enumerate call of either direction, failed ones included, so tests can tell when
  // the cache or poller went to the back end.
  int listings() const { return listings_.load(); }

  Expected<std::vector<AudioDeviceInfo>, AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) override {
    // Counted before the failure check, so a failing listing still counts.
    listings_.fetch_add(1);
    std::lock_guard lock(mutex_);
    const auto& error = direction == In ? input_error_ : output_error_;
    if (error) {
      // Gives the text "enumerate Input audio devices: host gone"; the io error adds the "audio io
      // error: " prefix the tests compare against.
      return Unexpected(AudioEngineError::io("enumerate " + std::string(direction_name(direction)) +
                                             " audio devices: " + *error));
    }
    // Returns a copy, so a later set does not touch a list already handed out.
    return direction == In ? inputs_ : outputs_;
  }
  // Fixed answers; stream opening always fails because these tests only list and poll devices.
  Expected<AudioStreamFormat, AudioEngineError> default_output_config(
      const std::optional<std::string>&) override {
    return AudioStreamFormat{48000, 512, 2};
  }
  Expected<OpenedAudioStream, AudioEngineError> open_output_stream(
      const std::optional<std::string>&, AudioStreamFormat,
      std::unique_ptr<AudioRenderCallback>) override {
    return Unexpected(AudioEngineError::stream_build_failed("scripted"));
  }
  Expected<OpenedAudioStream, AudioEngineError> open_input_stream(
      const std::optional<std::string>&, AudioStreamFormat,
      std::unique_ptr<AudioCaptureCallback>) override {
    return Unexpected(AudioEngineError::stream_build_failed("scripted"));
  }

 private:
  std::mutex mutex_;
  std::vector<AudioDeviceInfo> outputs_;
  std::vector<AudioDeviceInfo> inputs_;
  std::optional<std::string> output_error_;
  std::optional<std::string> input_error_;
  std::atomic<int> listings_{0};
};

// Device lists are fetched once and then served from the cache. A forced call or an invalidate
// relists, and each relisting goes to the back end for both directions.
TEST(AudioDeviceListCache, ListsOnceServesCopiesAndRelistsWhenForcedOrInvalidated) {
  auto backend = std::make_shared<ScriptedBackend>();
  // Speakers lists 2 default and 8 at most; Mic lists 0 default and 2 at most.
  backend->set({device(Out, "Speakers", 2, true, 8)}, {device(In, "Mic", 0, false, 2)});
  AudioDeviceListCache cache(backend);
  auto outputs = audio_list_devices_body(cache, false);
  ASSERT_TRUE(outputs);
  // Fields in order: id, name, default flag, default channels 2, max channels 8.
  EXPECT_EQ(*outputs,
            (std::vector<AudioOutputDeviceInfo>{{"name:v1:out:Speakers", "Speakers", true, 2, 8}}));
  auto inputs = audio_list_input_devices_body(cache, false);
  ASSERT_TRUE(inputs);
  // The page sees the largest channel count, not the default one.
  EXPECT_EQ(*inputs, (std::vector<AudioInputDeviceInfo>{{"name:v1:in:Mic", "Mic", false, 2}}));
  // The input page was answered from the same fill as the output page, so there is no third
  // listing.
  EXPECT_EQ(backend->listings(), 2);  // one listing of both directions

  backend->set({device(Out, "Headphones", 2, true)}, {});
  // The back end changed, but the unforced call still gets the cached Speakers without listing
  // again.
  EXPECT_EQ(audio_list_devices_body(cache, false)->front().name, "Speakers");
  EXPECT_EQ(backend->listings(), 2);
  // Forcing relists both directions: 2 to 4.
  EXPECT_EQ(audio_list_devices_body(cache, true)->front().name, "Headphones");
  EXPECT_EQ(backend->listings(), 4);

  backend->set({device(Out, "Monitors", 2, true)}, {});
  // After invalidate, the next unforced output call relists (4 to 6). The input call that follows
  // is served from that fill, so the count stays 6.
  cache.invalidate();
  EXPECT_EQ(audio_list_devices_body(cache, false)->front().name, "Monitors");
  EXPECT_TRUE(audio_list_input_devices_body(cache, false)->empty());
  EXPECT_EQ(backend->listings(), 6);
}

// A listing fails as a whole, and the failure leaves nothing cached.
TEST(AudioDeviceListCache, AFailedListingCachesNothing) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->set({device(Out, "Speakers", 2)}, {});
  backend->fail(In, "host gone");
  AudioDeviceListCache cache(backend);
  const std::string text = "audio io error: enumerate Input audio devices: host gone";
  // The input failure fails the output page too, because one fill lists both directions.
  EXPECT_EQ(audio_list_devices_body(cache, false).error(), text);
  EXPECT_EQ(audio_list_input_devices_body(cache, false).error(), text);
  backend->fail(In, std::nullopt);
  // This success fills the cache for both directions, so the input call after it makes no listing
  // of its own.
  EXPECT_TRUE(audio_list_devices_body(cache, false));
  const int listed = backend->listings();
  EXPECT_TRUE(audio_list_input_devices_body(cache, false));
  EXPECT_EQ(backend->listings(), listed);
}

// A snapshot joins both directions and sorts by id bytes: "in" sorts before "out", and "Speakers"
// before "b" because upper-case bytes sort first. The two equal Speakers ids keep their listing
// order, 2 then 8.
TEST(DeviceSnapshot, SortedByIdBytesWithEqualIdsInListingOrder) {
  ScriptedBackend backend;
  backend.set({device(Out, "b", 2), device(Out, "Speakers", 2), device(Out, "Speakers", 8)},
              {device(In, "Mic", 1)});
  auto snapshot = take_device_snapshot(backend);
  ASSERT_TRUE(snapshot);
  std::vector<std::pair<std::string, std::uint16_t>> order;
  for (const auto& info : *snapshot)
    order.emplace_back(info.id, info.default_channels);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint16_t>>{{"name:v1:in:Mic", 1},
                                                                       {"name:v1:out:Speakers", 2},
                                                                       {"name:v1:out:Speakers", 8},
                                                                       {"name:v1:out:b", 2}}));
  backend.fail(In, "x");
  // A failure in either direction gives no snapshot at all.
  EXPECT_FALSE(take_device_snapshot(backend));
}

// Listing order alone is no change. A moved default flag or a new max channel count is a change.
// For twin ids, swapping their channel counts is also a change, since equal ids are left in
// listing order.
TEST(DeviceSnapshot, WhatCountsAsAChange) {
  ScriptedBackend backend;
  const auto snap = [&](std::vector<AudioDeviceInfo> outputs) {
    backend.set(std::move(outputs), {});
    return take_device_snapshot(backend).value();
  };
  const auto base = snap({device(Out, "A", 2, true), device(Out, "B", 2)});
  EXPECT_EQ(snap({device(Out, "B", 2), device(Out, "A", 2, true)}), base);  // order only
  EXPECT_NE(snap({device(Out, "A", 2), device(Out, "B", 2, true)}), base);  // default moved
  EXPECT_NE(snap({device(Out, "A", 2, true, 4), device(Out, "B", 2)}), base);
  const auto twins = snap({device(Out, "S", 2), device(Out, "S", 4)});
  EXPECT_NE(snap({device(Out, "S", 4), device(Out, "S", 2)}), twins);
}

// The clock is injected, so time moves only when the test moves it.
TEST(ThrottledDeviceCallback, AtMostOneCallPerInterval) {
  using Clock = ThrottledDeviceCallback::Clock;
  Clock::time_point now{};
  int calls = 0;
  ThrottledDeviceCallback throttled([&] { ++calls; }, 200ms, [&] { return now; });
  // The first call always goes through.
  throttled.call();
  now += 199ms;
  // 199 ms after the last call, the call is dropped.
  throttled.call();
  EXPECT_EQ(calls, 1);
  now += 1ms;
  // At exactly 200 ms the call passes, so a full interval is enough.
  throttled.call();
  EXPECT_EQ(calls, 2);
  now += 5s;
  throttled.call();
  EXPECT_EQ(calls, 3);

  int unthrottled = 0;
  // A zero interval lets every call through.
  ThrottledDeviceCallback zero([&] { ++unthrottled; }, 0ms, [&] { return now; });
  zero.call();
  zero.call();
  EXPECT_EQ(unthrottled, 2);
}

// The exception reaches the caller of call(), and the wrapped callback is never called again, not
// even a full interval later.
TEST(ThrottledDeviceCallback, AThrowingCallbackStopsLaterCalls) {
  using Clock = ThrottledDeviceCallback::Clock;
  Clock::time_point now{};
  int calls = 0;
  ThrottledDeviceCallback throttled(
      [&] {
        if (++calls == 1) throw std::runtime_error("callback failed");
      },
      200ms, [&] { return now; });
  EXPECT_THROW(throttled.call(), std::runtime_error);
  now += 1s;
  throttled.call();
  EXPECT_EQ(calls, 1);
}

// Polls every few milliseconds so that a test sees several passes quickly.
constexpr DevicePollPacing kFast{2ms, 2};

// The subscriber writes exactly one log line, its start line, before start returns.
TEST(DeviceEventSubscriber, CallsOnceForAChangeAndWritesTheStartLine) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->set({device(Out, "Speakers", 2, true)}, {});
  std::atomic<int> calls{0};
  LogCapture log;
  auto subscription = start_device_event_subscriber(
      backend, [&] { ++calls; }, kFast);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "[device_event_subscriber] Windows native start failed: Windows native "
            "IMMNotificationClient subscription は follow-on PR で実装予定 (= DEC-51 / Stage C "
            "arch §3.2)。本 commit では polling fallback で動作 — polling fallback に切替");
  // Each snapshot lists output and input, so six listings mean at least three polls with no change
  // and no call.
  ASSERT_TRUE(wait_until([&] { return backend->listings() >= 6; }));  // three snapshots
  EXPECT_EQ(calls.load(), 0);
  // Adding an input is a change, so exactly one call follows.
  backend->set({device(Out, "Speakers", 2, true)}, {device(In, "USB Mic", 1, true)});
  ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
  const int listed = backend->listings();
  // Three more snapshots of the same devices bring no second call.
  ASSERT_TRUE(wait_until([&] { return backend->listings() >= listed + 6; }));
  EXPECT_EQ(calls.load(), 1);
  subscription.stop();
  // A second stop is allowed and does nothing harmful.
  subscription.stop();
}

// While listings fail, no call is made. The first success only sets the baseline. A later failure
// keeps the last good snapshot, so the next success is compared with it.
TEST(DeviceEventSubscriber, FirstSuccessAfterFailuresIsNoChangeButLaterFailuresKeepTheLast) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->fail(Out, "not yet");
  std::atomic<int> calls{0};
  auto subscription = start_device_event_subscriber(
      backend, [&] { ++calls; }, kFast);
  ASSERT_TRUE(wait_until([&] { return backend->listings() >= 3; }));
  backend->set({device(Out, "Speakers", 2)}, {});
  backend->fail(Out, std::nullopt);
  int listed = backend->listings();
  // Two or more full snapshots after recovery, and still no call.
  ASSERT_TRUE(wait_until([&] { return backend->listings() >= listed + 6; }));
  EXPECT_EQ(calls.load(), 0);

  backend->fail(Out, "flaky");
  listed = backend->listings();
  ASSERT_TRUE(wait_until([&] { return backend->listings() >= listed + 3; }));
  // Compared with the Speakers-only snapshot kept from before the failures, the added Phones is a
  // change.
  backend->set({device(Out, "Speakers", 2), device(Out, "Phones", 2)}, {});
  backend->fail(Out, std::nullopt);
  ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
}

// Even with the default pacing, stop returns well within a second.
TEST(DeviceEventSubscriber, StopsWithinOneSleepAndOneSnapshot) {
  auto backend = std::make_shared<ScriptedBackend>();
  LogCapture log;
  auto subscription = start_device_event_subscriber(
      backend, [] {}, DevicePollPacing{});
  const auto begin = std::chrono::steady_clock::now();
  subscription.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

}  // namespace
}  // namespace daw::audio_device

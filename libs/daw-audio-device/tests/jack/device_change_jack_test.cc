// The device-change subscriber and the device list cache over the real back end: a new
// client of the private JACK server is a new device.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daw/audio_device/device_event_subscriber.h"
#include "daw/audio_device/device_list_cache.h"
#include "daw/audio_device/system_audio_backend.h"
#include "jack_test_client.h"
#include "wait_until.h"

namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::wait_until;

// The system back end, counting its listings so the test knows when passes have run.
class CountingBackend final : public AudioBackend {
 public:
  int listings() const { return listings_.load(); }
  Expected<std::vector<AudioDeviceInfo>, AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) override {
    auto listed = system_.enumerate_devices(direction);
    listings_.fetch_add(1);
    return listed;
  }
  Expected<AudioStreamFormat, AudioEngineError> default_output_config(
      const std::optional<std::string>& id) override {
    return system_.default_output_config(id);
  }
  Expected<OpenedAudioStream, AudioEngineError> open_output_stream(
      const std::optional<std::string>& id, AudioStreamFormat format,
      std::unique_ptr<AudioRenderCallback> callback) override {
    return system_.open_output_stream(id, format, std::move(callback));
  }
  Expected<OpenedAudioStream, AudioEngineError> open_input_stream(
      const std::optional<std::string>& id, AudioStreamFormat format,
      std::unique_ptr<AudioCaptureCallback> callback) override {
    return system_.open_input_stream(id, format, std::move(callback));
  }

 private:
  SystemAudioBackend system_;
  std::atomic<int> listings_{0};
};

bool lists_input(const AudioDeviceLists& lists, const std::string& id) {
  for (const auto& entry : lists.inputs) {
    if (entry.id == id) return true;
  }
  return false;
}

TEST(JackDeviceChange, ANewClientFiresTheSubscriberAndShowsInTheNextForcedListing) {
  if (!korvanel::testing::private_jack_server_configured() || !jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  auto backend = std::make_shared<CountingBackend>();
  AudioDeviceListCache cache(backend);
  auto before = cache.get(false);
  ASSERT_TRUE(before) << before.error();
  const std::string new_id = "name:v1:in:kvl-test-newdev";
  EXPECT_FALSE(lists_input(*before, new_id));

  std::atomic<int> changes{0};
  auto subscription = start_device_event_subscriber(
      backend,
      [&] {
        cache.invalidate();
        ++changes;
      },
      DevicePollPacing{50ms, 2});
  // Two snapshots of the unchanged devices first.
  const int start = backend->listings();
  ASSERT_TRUE(wait_until([&] { return backend->listings() >= start + 4; }, 60s));
  EXPECT_EQ(changes.load(), 0);

  korvanel::testing::JackTestClient device("kvl-test-newdev");
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(device.add_audio_output("out_1"));
  ASSERT_TRUE(device.activate());
  ASSERT_TRUE(wait_until([&] { return changes.load() >= 1; }, 60s));
  subscription.stop();

  auto after = cache.get(true);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(lists_input(*after, new_id));
}

}  // namespace
}  // namespace daw::audio_device

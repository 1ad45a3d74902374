#pragma once

// The device lists the page shows, listed once through the back end and served from here
// until the page forces a fresh listing or the device-change subscriber reports a change.
// Both directions are listed together and dropped together.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"

namespace daw::audio_device {

// One entry of the output device list the page receives.
struct AudioOutputDeviceInfo {
  std::string id;
  std::string name;
  bool is_default = false;
  std::uint16_t default_output_channels = 0;
  std::uint16_t max_output_channels = 0;

  bool operator==(const AudioOutputDeviceInfo&) const = default;
};

// One entry of the input device list the page receives; `channels` is the largest count.
struct AudioInputDeviceInfo {
  std::string id;
  std::string name;
  bool is_default = false;
  std::uint16_t channels = 0;

  bool operator==(const AudioInputDeviceInfo&) const = default;
};

AudioOutputDeviceInfo output_device_entry(const AudioDeviceInfo& info);
AudioInputDeviceInfo input_device_entry(const AudioDeviceInfo& info);

struct AudioDeviceLists {
  std::vector<AudioOutputDeviceInfo> outputs;
  std::vector<AudioInputDeviceInfo> inputs;

  bool operator==(const AudioDeviceLists&) const = default;
};

class AudioDeviceListCache {
 public:
  explicit AudioDeviceListCache(std::shared_ptr<AudioBackend> backend);

  // Copies of both lists, listing afresh when empty or when forced. The lock is held while
  // listing, so a second caller waits and is served what the first one stored. Fails with
  // the back end's displayed error (nothing is cached then) or "audio device list cache
  // poisoned".
  Result<AudioDeviceLists> get(bool force);

  // Drops the lists; the next request lists afresh. Waits for a listing in progress.
  void invalidate();

 private:
  std::shared_ptr<AudioBackend> backend_;
  PoisonMutex<std::optional<AudioDeviceLists>> lists_;
};

// Bodies of the page commands `audio_list_devices` and `audio_list_input_devices`.
Result<std::vector<AudioOutputDeviceInfo>> audio_list_devices_body(AudioDeviceListCache& cache,
                                                                   bool force);
Result<std::vector<AudioInputDeviceInfo>> audio_list_input_devices_body(AudioDeviceListCache& cache,
                                                                        bool force);

}  // namespace daw::audio_device

#pragma once

// What the back end needs of an audio device library, as plain data: the devices of one
// listing with their default and supported configurations, and stream building. The system
// back end runs over RtAudio through this; tests put a scripted host in its place to check
// device ids, configuration choice and error texts without hardware.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"

namespace daw::audio_device {

struct HostBufferRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;

  bool operator==(const HostBufferRange&) const = default;
};

enum class HostSampleFormat : std::uint8_t { Float32, Other };

// One supported configuration of a device side.
struct HostStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::optional<HostBufferRange> buffer;  // absent: the library does not report one
  HostSampleFormat format = HostSampleFormat::Float32;

  bool operator==(const HostStreamConfig&) const = default;
};

struct HostDefaultConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// One direction of a device; `flows` is false when the device has no such side.
struct HostDeviceSide {
  bool flows = false;
  Expected<HostDefaultConfig, std::string> default_config = HostDefaultConfig{};
  Expected<std::vector<HostStreamConfig>, std::string> supported = std::vector<HostStreamConfig>{};
};

struct HostDevice {
  std::size_t index = 0;            // the library's handle of the device
  std::optional<std::string> name;  // absent: unreadable, the device is invisible
  HostDeviceSide output;
  HostDeviceSide input;

  const HostDeviceSide& side(AudioDeviceDirection direction) const {
    return direction == AudioDeviceDirection::Input ? input : output;
  }
};

struct HostStreamRequest {
  AudioDeviceDirection direction = AudioDeviceDirection::Output;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;  // absent: the device default
};

// A built stream of the library. Dropping it stops and closes it.
class HostStream {
 public:
  virtual ~HostStream() = default;
  // Nothing on success, else the library's text.
  virtual std::optional<std::string> play() = 0;
  virtual std::optional<std::string> pause() = 0;
  // False once the library stopped the stream on its own (a server went away).
  virtual bool running() const = 0;
  // The period the library actually gave.
  virtual std::uint32_t buffer_frames() const = 0;
};

// One connection to the library. Streams may keep it alive (one per stream).
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::optional<HostDevice> default_device(AudioDeviceDirection direction) = 0;
  virtual Expected<std::vector<HostDevice>, std::string> devices() = 0;
  // Exactly one of the callbacks is given, matching the request's direction.
  virtual Expected<std::unique_ptr<HostStream>, std::string> build_stream(
      const HostDevice& device, const HostStreamRequest& request,
      std::unique_ptr<AudioRenderCallback> render,
      std::unique_ptr<AudioCaptureCallback> capture) = 0;
};

}  // namespace daw::audio_device

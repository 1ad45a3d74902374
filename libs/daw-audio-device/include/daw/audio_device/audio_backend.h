#pragma once

// The one door to audio hardware. Everything above it lists devices, opens output and input
// streams and learns their running state through these interfaces only, so a test can put an
// in-memory device (fake_audio_backend.h) where the real back end would be.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"

namespace daw::audio_device {

enum class AudioDeviceDirection : std::uint8_t { Output = 0, Input = 1 };

// "Output" or "Input".
std::string_view direction_name(AudioDeviceDirection direction) noexcept;
// "name:v1:out:<name>" or "name:v1:in:<name>": ids are derived from names on every use.
std::string audio_device_id(AudioDeviceDirection direction, std::string_view name);

struct AudioDeviceInfo {
  std::string id;
  std::string name;
  std::uint16_t default_channels = 0;
  std::uint16_t max_channels = 0;
  AudioDeviceDirection direction = AudioDeviceDirection::Output;
  bool is_default = false;

  bool operator==(const AudioDeviceInfo&) const = default;
};

struct AudioStreamFormat {
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;

  bool operator==(const AudioStreamFormat&) const = default;
};

// Device clock values of one period; the streams of this back end report neither.
struct RenderTiming {
  std::optional<std::uint64_t> callback_time;
  std::optional<std::uint64_t> playback_time;
};

// Set while a stream runs; cleared once, by its error callback or when its handle goes.
using AliveFlag = std::shared_ptr<std::atomic<bool>>;
inline AliveFlag make_alive_flag() {
  return std::make_shared<std::atomic<bool>>(true);
}

// Fills one device period of interleaved float samples. Runs on the device's stream thread:
// it must not lock, allocate or block.
class AudioRenderCallback {
 public:
  virtual ~AudioRenderCallback() = default;
  virtual void render(std::span<float> buffer, std::size_t frames,
                      const RenderTiming& timing) noexcept = 0;
};

// Takes one period of captured interleaved float samples, on the stream thread.
class AudioCaptureCallback {
 public:
  virtual ~AudioCaptureCallback() = default;
  virtual void capture(std::span<const float> samples, std::size_t frames) noexcept = 0;
};

// An open stream. Dropping it clears the alive flag first, then closes the stream.
class AudioStreamHandle {
 public:
  virtual ~AudioStreamHandle() = default;
  // Nothing on success. Nothing calls these: a stream plays from opening until dropped.
  virtual std::optional<AudioEngineError> pause() = 0;
  virtual std::optional<AudioEngineError> play() = 0;
  virtual bool is_alive() const = 0;
  virtual AliveFlag alive_flag() const = 0;
  // Called by the thread that keeps the stream at each of its wake-ups (about every 200 ms):
  // clears the alive flag when the library stopped the stream on its own, for libraries
  // that do not report a vanished device or server through the error callback.
  virtual void refresh_alive() {}
};

struct OpenedAudioStream {
  std::string device_id;
  std::unique_ptr<AudioStreamHandle> stream;
  AudioStreamFormat format;
};

class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  virtual Expected<std::vector<AudioDeviceInfo>, AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) = 0;
  virtual Expected<AudioStreamFormat, AudioEngineError> default_output_config(
      const std::optional<std::string>& device_id) = 0;
};

class AudioOutputOpener {
 public:
  virtual ~AudioOutputOpener() = default;
  // The stream comes back already playing; `callback` is dropped on failure.
  virtual Expected<OpenedAudioStream, AudioEngineError> open_output_stream(
      const std::optional<std::string>& device_id, AudioStreamFormat requested,
      std::unique_ptr<AudioRenderCallback> callback) = 0;
};

class AudioInputOpener {
 public:
  virtual ~AudioInputOpener() = default;
  virtual Expected<OpenedAudioStream, AudioEngineError> open_input_stream(
      const std::optional<std::string>& device_id, AudioStreamFormat requested,
      std::unique_ptr<AudioCaptureCallback> callback) = 0;
};

class AudioBackend : public AudioDeviceEnumerator,
                     public AudioOutputOpener,
                     public AudioInputOpener {};

}  // namespace daw::audio_device

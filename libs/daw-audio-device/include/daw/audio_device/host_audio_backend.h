#pragma once

// The back end's rules over any audio device library (audio_host.h): device ids from names,
// device descriptions, the choice of a float configuration for a requested format, and the
// exact error texts. SystemAudioBackend runs these over RtAudio; tests over a scripted host.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/audio_device/audio_host.h"

namespace daw::audio_device {

// A request of 0 frames means the device default.
struct StreamConfigChoice {
  HostStreamConfig config;
  std::uint32_t sample_rate = 0;
  bool rate_fell_back = false;                // no configuration supports the requested rate
  std::optional<std::uint32_t> fixed_buffer;  // absent: the device default
  bool buffer_out_of_range = false;           // a non-zero request outside the known range
};

// Chooses among float configurations (the caller has dropped the others; not empty). Output:
// the fewest channels of at least the requested count (0 counts as 1), else the most; input:
// the most channels. Configurations supporting the requested rate are preferred; without any,
// the chosen one runs at its maximum rate.
StreamConfigChoice choose_stream_config(std::span<const HostStreamConfig> float_configs,
                                        AudioStreamFormat requested,
                                        AudioDeviceDirection direction);

// `AudioDeviceInfo` of a device side, or nothing when the device's name cannot be read.
std::optional<AudioDeviceInfo> describe_audio_device(const HostDevice& device,
                                                     AudioDeviceDirection direction,
                                                     const std::optional<std::string>& default_id);

// An open stream: the library's stream and the alive flag.
class HostStreamHandle final : public AudioStreamHandle {
 public:
  HostStreamHandle(std::unique_ptr<HostStream> stream, AliveFlag alive);
  ~HostStreamHandle() override;
  HostStreamHandle(const HostStreamHandle&) = delete;
  HostStreamHandle& operator=(const HostStreamHandle&) = delete;

  std::optional<AudioEngineError> pause() override;
  std::optional<AudioEngineError> play() override;
  bool is_alive() const override;
  AliveFlag alive_flag() const override { return alive_; }
  void refresh_alive() override;

 private:
  std::unique_ptr<HostStream> stream_;
  AliveFlag alive_;
};

class HostAudioBackend : public AudioBackend {
 public:
  // Each operation makes one host (one library connection); a stream keeps its own.
  using HostFactory = std::function<std::unique_ptr<AudioHost>()>;
  explicit HostAudioBackend(HostFactory make_host);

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

 private:
  struct Found {
    HostDevice device;
    std::string id;
    std::string name;
  };
  static Expected<Found, AudioEngineError> find_device(AudioHost& host,
                                                       AudioDeviceDirection direction,
                                                       const std::optional<std::string>& id);
  Expected<OpenedAudioStream, AudioEngineError> open(AudioDeviceDirection direction,
                                                     const std::optional<std::string>& id,
                                                     AudioStreamFormat requested,
                                                     std::unique_ptr<AudioRenderCallback> render,
                                                     std::unique_ptr<AudioCaptureCallback> capture);

  HostFactory make_host_;
};

}  // namespace daw::audio_device

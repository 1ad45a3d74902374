/*
 * Carries out device listing and stream opening over an abstract host, which a factory makes fresh
 * for each operation. Listing turns each named device that flows in a direction into an
 * AudioDeviceInfo. Opening finds the device by derived id or takes the default, keeps its 32-bit
 * float configurations and picks one with choose_stream_config. It then logs the choice, builds
 * and starts the stream, and wraps it in a HostStreamHandle that owns the stream and an alive
 * flag.
 */
#include "daw/audio_device/host_audio_backend.h"

#include <algorithm>
#include <string>

#include "daw/core/diagnostic_text.h"
#include "daw/core/log.h"

namespace daw::audio_device {
namespace {

constexpr std::string_view kAudio = "[audio] ";

bool supports_rate(const HostStreamConfig& config, std::uint32_t rate) {
  return config.min_rate <= rate && rate <= config.max_rate;
}

// Fewest channels of at least `wanted` (first on a tie), else the most (last on a tie).
const HostStreamConfig* pick_by_channels(const std::vector<const HostStreamConfig*>& configs,
                                         std::uint16_t wanted, bool most) {
  const HostStreamConfig* fewest_enough = nullptr;
  const HostStreamConfig* largest = nullptr;
  // Output example with configs of 2, 6 and 8 channels: wanting 4 gives 6, and wanting 10 falls
  // back to 8.
  for (const HostStreamConfig* config : configs) {
    if (!most && config->channels >= wanted &&
        (fewest_enough == nullptr || config->channels < fewest_enough->channels)) {
      fewest_enough = config;
    }
    if (largest == nullptr || config->channels >= largest->channels) largest = config;
  }
  return fewest_enough != nullptr ? fewest_enough : largest;
}

std::string buffer_text(const std::optional<std::uint32_t>& fixed) {
  return fixed ? "Fixed(" + std::to_string(*fixed) + ")" : std::string("Default");
}

}  // namespace

StreamConfigChoice choose_stream_config(std::span<const HostStreamConfig> float_configs,
                                        AudioStreamFormat requested,
                                        AudioDeviceDirection direction) {
  // Input takes the configuration with the most channels; output takes the fewest that cover the
  // request, and a request of 0 channels counts as 1.
  const bool most = direction == AudioDeviceDirection::Input;
  const std::uint16_t wanted = requested.channels == 0 ? 1 : requested.channels;
  std::vector<const HostStreamConfig*> all;
  std::vector<const HostStreamConfig*> at_rate;
  for (const HostStreamConfig& config : float_configs) {
    all.push_back(&config);
    if (supports_rate(config, requested.sample_rate)) at_rate.push_back(&config);
  }
  StreamConfigChoice choice;
  // Configurations whose range holds the requested rate are preferred. Only when none does is the
  // rate dropped, and then the chosen configuration's max_rate is used: 96000 asked of
  // configurations up to 48000 gives 48000.
  if (!at_rate.empty()) {
    choice.config = *pick_by_channels(at_rate, wanted, most);
    choice.sample_rate = requested.sample_rate;
  } else {
    choice.config = *pick_by_channels(all, wanted, most);
    choice.sample_rate = choice.config.max_rate;
    choice.rate_fell_back = true;
  }
  // A fixed buffer is set only when the configuration reports a range and the request is nonzero:
  // the range [64, 4096] takes 128, but 8192 sets buffer_out_of_range and leaves the default.
  if (choice.config.buffer && requested.buffer_frames != 0) {
    const HostBufferRange range = *choice.config.buffer;
    if (range.min_frames <= requested.buffer_frames &&
        requested.buffer_frames <= range.max_frames) {
      choice.fixed_buffer = requested.buffer_frames;
    } else {
      choice.buffer_out_of_range = true;
    }
  }
  return choice;
}

std::optional<AudioDeviceInfo> describe_audio_device(const HostDevice& device,
                                                     AudioDeviceDirection direction,
                                                     const std::optional<std::string>& default_id) {
  // Unnamed devices are left out, since no id can be built without a name.
  if (!device.name) return std::nullopt;
  const HostDeviceSide& side = device.side(direction);
  AudioDeviceInfo info;
  info.name = *device.name;
  info.id = audio_device_id(direction, info.name);
  info.direction = direction;
  info.default_channels = side.default_config ? side.default_config->channels : 0;
  // max_channels starts at the default count and grows only over Float32 configurations, so it is
  // never below default_channels.
  info.max_channels = info.default_channels;
  if (side.supported) {
    for (const HostStreamConfig& config : *side.supported) {
      if (config.format == HostSampleFormat::Float32) {
        info.max_channels = std::max(info.max_channels, config.channels);
      }
    }
  }
  // The default is found by comparing ids, which are built from names, so every device sharing the
  // default's name is marked.
  info.is_default = default_id.has_value() && *default_id == info.id;
  return info;
}

HostStreamHandle::HostStreamHandle(std::unique_ptr<HostStream> stream, AliveFlag alive)
    : stream_(std::move(stream)), alive_(std::move(alive)) {}

HostStreamHandle::~HostStreamHandle() {
  // The flag is cleared before the stream is destroyed, so readers see the stream as not alive
  // before it goes.
  alive_->store(false, std::memory_order_release);
  stream_.reset();
}

std::optional<AudioEngineError> HostStreamHandle::pause() {
  // A handle without a stream does nothing and reports no error.
  if (!stream_) return std::nullopt;
  if (auto error = stream_->pause()) return AudioEngineError::stream_build_failed(*error);
  return std::nullopt;
}

std::optional<AudioEngineError> HostStreamHandle::play() {
  if (!stream_) return std::nullopt;
  if (auto error = stream_->play()) return AudioEngineError::stream_build_failed(*error);
  return std::nullopt;
}

bool HostStreamHandle::is_alive() const {
  return stream_ != nullptr && alive_->load(std::memory_order_acquire);
}

void HostStreamHandle::refresh_alive() {
  // Catches a stream that the library stopped on its own; the log line appears once, because the
  // flag check fails afterwards.
  if (stream_ && alive_->load(std::memory_order_acquire) && !stream_->running()) {
    log_line(kAudio, "stream stopped by the device library; marked not alive");
    alive_->store(false, std::memory_order_release);
  }
}

HostAudioBackend::HostAudioBackend(HostFactory make_host) : make_host_(std::move(make_host)) {}

Expected<HostAudioBackend::Found, AudioEngineError> HostAudioBackend::find_device(
    AudioHost& host, AudioDeviceDirection direction, const std::optional<std::string>& id) {
  if (id) {
    auto devices = host.devices();
    if (!devices) {
      // A listing error is reported as not found, carrying the host's text.
      return Unexpected(AudioEngineError::device_not_found("enumerate failed: " + devices.error()));
    }
    for (HostDevice& device : *devices) {
      // Devices that do not flow in this direction or have no name are skipped; the first matching
      // id wins.
      if (!device.side(direction).flows || !device.name) continue;
      std::string device_id = audio_device_id(direction, *device.name);
      if (device_id == *id) {
        std::string name = *device.name;
        return Found{std::move(device), std::move(device_id), std::move(name)};
      }
    }
    return Unexpected(AudioEngineError::device_not_found(*id));
  }
  // Without an id, the host's default device is used, and it must have a name to get an id.
  auto device = host.default_device(direction);
  if (!device) {
    return Unexpected(AudioEngineError::device_not_found(
        direction == AudioDeviceDirection::Input ? "default-input" : "default-output"));
  }
  if (!device->name) {
    return Unexpected(AudioEngineError::device_not_found("default device name unavailable"));
  }
  std::string name = *device->name;
  std::string device_id = audio_device_id(direction, name);
  return Found{std::move(*device), std::move(device_id), std::move(name)};
}

Expected<std::vector<AudioDeviceInfo>, AudioEngineError> HostAudioBackend::enumerate_devices(
    AudioDeviceDirection direction) {
  // Each call builds a new host from the factory.
  std::unique_ptr<AudioHost> host = make_host_();
  std::optional<std::string> default_id;
  // Computed before the listing so that describe_audio_device can mark the default by id.
  if (auto device = host->default_device(direction); device && device->name) {
    default_id = audio_device_id(direction, *device->name);
  }
  auto devices = host->devices();
  if (!devices) {
    return Unexpected(AudioEngineError::io("enumerate " + std::string(direction_name(direction)) +
                                           " audio devices: " + devices.error()));
  }
  std::vector<AudioDeviceInfo> out;
  for (const HostDevice& device : *devices) {
    if (!device.side(direction).flows) continue;
    if (auto info = describe_audio_device(device, direction, default_id)) {
      out.push_back(std::move(*info));
    }
  }
  return out;
}

Expected<AudioStreamFormat, AudioEngineError> HostAudioBackend::default_output_config(
    const std::optional<std::string>& device_id) {
  std::unique_ptr<AudioHost> host = make_host_();
  auto found = find_device(*host, AudioDeviceDirection::Output, device_id);
  if (!found) return Unexpected(std::move(found).error());
  const auto& config = found->device.output.default_config;
  // The device's default configuration sets the rate and channels; the buffer is always 512
  // frames.
  if (!config) return Unexpected(AudioEngineError::unsupported_config(config.error()));
  return AudioStreamFormat{config->sample_rate, 512, config->channels};
}

Expected<OpenedAudioStream, AudioEngineError> HostAudioBackend::open(
    AudioDeviceDirection direction, const std::optional<std::string>& id,
    AudioStreamFormat requested, std::unique_ptr<AudioRenderCallback> render,
    std::unique_ptr<AudioCaptureCallback> capture) {
  const bool input = direction == AudioDeviceDirection::Input;
  std::unique_ptr<AudioHost> host = make_host_();
  auto found = find_device(*host, direction, id);
  if (!found) return Unexpected(std::move(found).error());
  const auto& supported = found->device.side(direction).supported;
  if (!supported) {
    // An error from querying the supported configurations is passed on as unsupported.
    return Unexpected(AudioEngineError::unsupported_config(
        (input ? "query supported input: " : "query supported: ") + supported.error()));
  }
  // Only 32-bit float configurations are considered; a device with none fails here.
  std::vector<HostStreamConfig> floats;
  for (const HostStreamConfig& config : *supported) {
    if (config.format == HostSampleFormat::Float32) floats.push_back(config);
  }
  if (floats.empty()) {
    return Unexpected(AudioEngineError::unsupported_config(
        input ? "input device exposes no f32 config" : "device exposes no f32 output config"));
  }
  const StreamConfigChoice choice = choose_stream_config(floats, requested, direction);
  if (choice.rate_fell_back) {
    if (input) {
      log_line(kAudio, "requested input SR " + std::to_string(requested.sample_rate) +
                           " unsupported; falling back to " + std::to_string(choice.sample_rate) +
                           " Hz @ " + std::to_string(choice.config.channels) +
                           " ch (resampler will bridge)");
    } else {
      log_line(kAudio, "requested SR " + std::to_string(requested.sample_rate) +
                           " unsupported; falling back to " + std::to_string(choice.sample_rate) +
                           " Hz");
    }
  }
  // An out-of-range buffer is logged only for output streams.
  if (choice.buffer_out_of_range && !input) {
    log_line(kAudio, "requested buffer " + std::to_string(requested.buffer_frames) +
                         " out of range [" + std::to_string(choice.config.buffer->min_frames) +
                         ", " + std::to_string(choice.config.buffer->max_frames) +
                         "]; using Default");
  }
  log_line(kAudio,
           std::string(input ? "input stream on '" + escape_diagnostic_text(found->name) + "': "
                             : "output stream: ") +
               std::to_string(choice.sample_rate) + " Hz, " +
               std::to_string(choice.config.channels) + " ch, buffer " +
               buffer_text(choice.fixed_buffer) + " (requested " +
               std::to_string(requested.sample_rate) + " Hz, " +
               std::to_string(requested.buffer_frames) + " frames)");

  // Made here and handed to the handle, which clears it when dropped.
  AliveFlag alive = make_alive_flag();
  HostStreamRequest request{direction, choice.config.channels, choice.sample_rate,
                            choice.fixed_buffer};
  // The request carries the chosen channels and rate, and a fixed buffer only when one was in
  // range.
  auto built = host->build_stream(found->device, request, std::move(render), std::move(capture));
  if (!built) {
    return Unexpected(AudioEngineError::stream_build_failed(
        input ? "build_input_stream: " + built.error() : built.error()));
  }
  std::unique_ptr<HostStream> stream = std::move(*built);
  if (auto error = stream->play()) {
    // If starting fails, the built stream is destroyed before the error is returned.
    stream.reset();
    return Unexpected(
        AudioEngineError::stream_build_failed(input ? "play input: " + *error : *error));
  }
  OpenedAudioStream opened;
  opened.device_id = std::move(found->id);
  // The buffer size is the one the stream reports, which can differ from the request.
  opened.format = {choice.sample_rate, stream->buffer_frames(), choice.config.channels};
  opened.stream = std::make_unique<HostStreamHandle>(std::move(stream), std::move(alive));
  return opened;
}

Expected<OpenedAudioStream, AudioEngineError> HostAudioBackend::open_output_stream(
    const std::optional<std::string>& device_id, AudioStreamFormat requested,
    std::unique_ptr<AudioRenderCallback> callback) {
  return open(AudioDeviceDirection::Output, device_id, requested, std::move(callback), nullptr);
}

Expected<OpenedAudioStream, AudioEngineError> HostAudioBackend::open_input_stream(
    const std::optional<std::string>& device_id, AudioStreamFormat requested,
    std::unique_ptr<AudioCaptureCallback> callback) {
  return open(AudioDeviceDirection::Input, device_id, requested, nullptr, std::move(callback));
}

}  // namespace daw::audio_device

#pragma once

// A fake device world for engine configuration tests: the devices present can change
// between configurations, every back end the engine state opens shares the log of the
// streams it opened, and each output open records what it was asked for.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/engine_config/engine_config.h"
#include "korvanel/protocol/engine_config_records.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::engine_config::testing_support {

using daw::audio_device::AudioBackend;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioStreamFormat;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;

struct OutputOpen {
  std::optional<std::string> device_id;
  AudioStreamFormat requested;
};

// Forwards to a fake back end and records every output open.
class RecordingBackend final : public AudioBackend {
 public:
  RecordingBackend(FakeAudioBackend fake, std::shared_ptr<std::vector<OutputOpen>> opens)
      : fake_(std::move(fake)), opens_(std::move(opens)) {}

  daw::Expected<std::vector<daw::audio_device::AudioDeviceInfo>, daw::AudioEngineError>
  enumerate_devices(AudioDeviceDirection direction) override {
    return fake_.enumerate_devices(direction);
  }
  daw::Expected<AudioStreamFormat, daw::AudioEngineError> default_output_config(
      const std::optional<std::string>& device_id) override {
    return fake_.default_output_config(device_id);
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, daw::AudioEngineError> open_output_stream(
      const std::optional<std::string>& device_id, AudioStreamFormat requested,
      std::unique_ptr<daw::audio_device::AudioRenderCallback> callback) override {
    opens_->push_back({device_id, requested});
    return fake_.open_output_stream(device_id, requested, std::move(callback));
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, daw::AudioEngineError> open_input_stream(
      const std::optional<std::string>& device_id, AudioStreamFormat requested,
      std::unique_ptr<daw::audio_device::AudioCaptureCallback> callback) override {
    return fake_.open_input_stream(device_id, requested, std::move(callback));
  }

 private:
  FakeAudioBackend fake_;
  std::shared_ptr<std::vector<OutputOpen>> opens_;
};

inline FakeDevice output_device(std::string name, std::uint16_t channels, bool is_default = false) {
  return FakeDevice{std::move(name), AudioDeviceDirection::Output, channels, {}, is_default};
}

inline std::string out_id(std::string_view name) {
  return daw::audio_device::audio_device_id(AudioDeviceDirection::Output, name);
}

class FakeDeviceWorld {
 public:
  explicit FakeDeviceWorld(std::vector<FakeDevice> devices) : devices_(std::move(devices)) {}

  void set_devices(std::vector<FakeDevice> devices) { devices_ = std::move(devices); }
  // Streams opened from now on call back this often and never again, as a device that died
  // (0: until they are dropped).
  void stop_calling_back_after(std::size_t callbacks) { max_callbacks_ = callbacks; }

  runtime::AudioBackendFactory factory() {
    return [this]() -> daw::Expected<std::unique_ptr<AudioBackend>, daw::AudioEngineError> {
      FakeDeviceOptions options;
      options.devices = devices_;
      options.periods = {256};
      options.pace = std::chrono::microseconds(500);
      options.max_callbacks = max_callbacks_;
      FakeAudioBackend fake(std::move(options));
      backends_.push_back(fake);
      return std::unique_ptr<AudioBackend>(std::make_unique<RecordingBackend>(fake, opens_));
    };
  }

  const std::vector<OutputOpen>& opens() const { return *opens_; }
  // The most recent output stream any back end opened.
  std::shared_ptr<daw::audio_device::FakeStreamLog> last_output() const {
    std::shared_ptr<daw::audio_device::FakeStreamLog> last;
    for (const FakeAudioBackend& backend : backends_) {
      for (const auto& log : backend.streams())
        last = log;
    }
    return last;
  }

 private:
  std::vector<FakeDevice> devices_;
  std::size_t max_callbacks_ = 0;
  std::vector<FakeAudioBackend> backends_;
  std::shared_ptr<std::vector<OutputOpen>> opens_ = std::make_shared<std::vector<OutputOpen>>();
};


inline protocol::LogicalAudioPortDescriptorInput port(
    std::string id, protocol::AudioPortLayoutInput layout = protocol::StereoPortLayout{}) {
  return {id, id + " label", layout};
}

// Master on a stereo port "main" that plays to the engine's device.
inline protocol::EngineConfigInput master_config(std::uint32_t rate = 48000,
                                                 std::optional<std::string> device = {}) {
  protocol::EngineConfigInput config;
  config.output_device = std::move(device);
  config.sample_rate = rate;
  config.buffer_size = 256;
  config.output_port_descriptors = {port("main")};
  config.logical_output_routing.master_output_port_id = "main";
  config.device_routing.outputs["main"] = protocol::DeviceDefaultOutputRouting{};
  return config;
}

// A holder that unwinds marks the lock poisoned.
template <typename T>
void poison(daw::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// The runner as it stands without plug-in editors: the operation lock taken exclusively
// for both steps, nothing to retire in between. `in_the_gap` runs where a restart releases
// the retired views: the old runtime gone, the new one not started.
inline EngineConfigRunner without_editor_views(runtime::AudioEngineState& state,
                                               std::function<void()> in_the_gap = {}) {
  return [&state, in_the_gap = std::move(in_the_gap)](EngineConfigTransition& transition)
             -> daw::Result<routing::CompiledDeviceRouting> {
    const std::unique_lock guard(state.operation_lock());
    auto kind = transition.routing();
    if (!kind) return daw::fail(std::move(kind).error());
    return transition.apply(in_the_gap);
  };
}

}  // namespace korvanel::engine_config::testing_support

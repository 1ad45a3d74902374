#pragma once

// Planning an engine configuration change against the engine as it runs: which output
// device to target (following the system default when the configuration names none, with
// the fallback that keeps a device the engine plays on), the routing compiled against it,
// and the least the change needs: publish the routing, re-install the output taps, keep the
// engine while its target is away, or restart the audio runtime.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "korvanel/engine_config/engine_config_validation.h"
#include "korvanel/routing/device_routing.h"
#include "korvanel/routing/logical_output_source.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::engine_config {

enum class EngineConfigTransitionKind : std::uint8_t {
  Publish = 0,
  Retap = 1,
  TargetUnavailable = 2,
  Restart = 3,
};

// The running engine as planning read it.
struct RunningEngineSnapshot {
  std::string resolved_output_device;
  std::optional<routing::LogicalOutputRoutes> logical_routes;
  routing::CompiledOutputRoutes output_routes;
  std::optional<std::string> requested_output_device;
  daw::audio_device::AudioStreamFormat requested_format;
  daw::audio_device::AudioStreamFormat stream_format;
  bool stream_running = false;
};

struct EngineConfigTransitionPlan {
  routing::CompiledDeviceRouting routing;
  std::optional<RunningEngineSnapshot> running;
  // The device a restart opens; none opens the system default.
  std::optional<std::string> open_device;
  EngineConfigTransitionKind kind = EngineConfigTransitionKind::Publish;
  routing::DeviceSnapshot devices;
};

// Reads the published routing ("compiled device routing poisoned") and then the running
// engine ("engine state poisoned"), one lock after the other, and plans against `devices`.
daw::Result<EngineConfigTransitionPlan> plan_engine_config_transition(
    runtime::AudioEngineState& state, const PreparedEngineConfig& config,
    routing::DeviceSnapshot devices);

// `channels` at least in the snapshot's entry for `device_id`, added when missing.
void raise_device_channels(routing::DeviceSnapshot& devices, const std::string& device_id,
                           std::uint16_t channels);

}  // namespace korvanel::engine_config

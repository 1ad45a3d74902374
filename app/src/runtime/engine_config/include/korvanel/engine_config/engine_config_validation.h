#pragma once

// The engine configuration the page sends, checked and resolved before anything touches the
// engine: the logical output routes in source order, the declared ports the routes and the
// used input ports name, the "unmapped" statuses of the ids no descriptor declares, the
// routing requests, the enabled endpoints and the format asked for.

#include <optional>
#include <string>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "korvanel/protocol/engine_config_records.h"
#include "korvanel/routing/device_routing.h"
#include "korvanel/routing/logical_output_source.h"

namespace korvanel::engine_config {

struct PreparedEngineConfig {
  std::optional<std::string> output_device;
  // The configuration's rate and buffer size, 2 channels.
  daw::audio_device::AudioStreamFormat requested_format;
  routing::LogicalOutputRoutes logical_routes;
  std::vector<routing::LogicalAudioPort> output_ports;
  std::vector<routing::LogicalAudioPort> input_ports;
  // Referenced ids without a descriptor, outputs then inputs, each in ascending order.
  std::vector<routing::PortRouteStatus> unmapped;
  routing::DeviceRoutingRequests requests;
  routing::EnabledEndpoints enabled;
};

// Fails with "duplicate logical output source: <source>", "duplicate output port
// descriptor: <id>" or "duplicate input port descriptor: <id>", the first met. A discrete
// descriptor of 2 or fewer channels is left out (its id still counts as seen), so a route to
// it resolves as unmapped.
daw::Result<PreparedEngineConfig> validate_engine_config(
    const protocol::EngineConfigInput& config);

}  // namespace korvanel::engine_config

#pragma once

// What the audio set-up commands answer: the routing diagnostics of an applied engine
// configuration, the engine's status and the transport clock. Written as compact JSON with
// the keys in the order declared here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/routing/device_routing.h"

namespace korvanel::routing {

// The reply of audio_set_engine_config: the ports the configuration leaves unrouted,
// output ports first.
struct EngineConfigReply {
  std::vector<PortRouteStatus> routing_diagnostics;
  bool operator==(const EngineConfigReply&) const = default;
};

// "active" or "unavailable".
enum class RouteState : std::uint8_t { active = 0, unavailable = 1 };

// The reply of audio_engine_status.
struct AudioEngineStatus {
  bool running = false;
  std::optional<std::string> resolved_output_device_id;  // written as null when none
  RouteState output_route_state = RouteState::unavailable;
  RouteState input_route_state = RouteState::active;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;
  bool operator==(const AudioEngineStatus&) const = default;
};

// The reply of audio_clock_state: "stopped", "playing", "paused" or "loading".
struct AudioClockState {
  std::string status = "stopped";
  std::uint64_t position_samples = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const AudioClockState&) const = default;
};

}  // namespace korvanel::routing

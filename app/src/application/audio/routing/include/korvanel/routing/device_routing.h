#pragma once

// Device routing: the engine configuration's logical audio ports compiled against the
// devices present into checked hardware endpoints, with one status for every port that
// cannot be routed. Compiling never fails as a whole; every problem becomes a status that
// the page shows as a routing diagnostic. A pure computation over owned copies.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"
#include "korvanel/protocol/engine_port_records.h"
#include "korvanel/routing/input_port.h"

namespace korvanel::routing {

using protocol::AudioPortLayoutInput;
using protocol::HardwareOutputEndpoint;
using protocol::InputDeviceRoutingInput;
using protocol::OutputDeviceRoutingInput;

enum class PortKind : std::uint8_t { output = 0, input = 1 };
// "output" or "input".
std::string_view port_kind_name(PortKind kind) noexcept;

enum class PortRouteReason : std::uint8_t {
  unmapped = 0,
  device_unavailable = 1,
  layout_mismatch = 2,
  disabled = 3,
  out_of_range = 4,
};
// "unmapped", "deviceUnavailable", "layoutMismatch", "disabled", "outOfRange".
std::string_view port_route_reason_name(PortRouteReason reason) noexcept;

// One logical port that a compile leaves unrouted.
struct PortRouteStatus {
  PortKind port_kind = PortKind::output;
  std::string port_id;
  PortRouteReason reason = PortRouteReason::unmapped;
  bool operator==(const PortRouteStatus&) const = default;
};

// A declared port after validation (a discrete layout has at least 3 channels).
struct LogicalAudioPort {
  std::string id;
  std::string label;
  AudioPortLayoutInput layout;
  bool operator==(const LogicalAudioPort&) const = default;
};

// The configuration's device routing, keyed by logical port id.
struct DeviceRoutingRequests {
  std::map<std::string, OutputDeviceRoutingInput, std::less<>> outputs;
  std::map<std::string, InputDeviceRoutingInput, std::less<>> inputs;
  bool operator==(const DeviceRoutingRequests&) const = default;
};

// What each device allows: output endpoints (mono channels, exact ordered stereo pairs)
// and input channels. A device without an entry has nothing enabled.
struct EnabledOutputEndpoints {
  std::set<std::uint16_t> mono;
  std::set<std::pair<std::uint16_t, std::uint16_t>> stereo;
  bool operator==(const EnabledOutputEndpoints&) const = default;
};
struct EnabledEndpoints {
  std::map<std::string, EnabledOutputEndpoints, std::less<>> outputs;
  std::map<std::string, std::set<std::uint16_t>, std::less<>> inputs;
  bool operator==(const EnabledEndpoints&) const = default;
};
EnabledEndpoints enabled_endpoints_from(
    const protocol::AudioOutputConfigurationMap& outputs,
    const protocol::AudioInputConfigurationMap& inputs);

// The devices present, taken afresh for each configuration change: channel counts by
// device id (the last listed wins for a shared id) and the system default output device.
struct DeviceSnapshot {
  std::map<std::string, std::uint16_t, std::less<>> outputs;
  std::map<std::string, std::uint16_t, std::less<>> inputs;
  std::optional<std::string> default_output;

  // The output device's channel count; 0 when it is absent.
  std::uint16_t output_channels(std::string_view device_id) const {
    const auto found = outputs.find(device_id);
    return found == outputs.end() ? 0 : found->second;
  }
  bool operator==(const DeviceSnapshot&) const = default;
};

// The output device the engine has open and its open channel count.
struct ActiveOutputDevice {
  std::string device_id;
  std::uint16_t channels = 0;
  bool operator==(const ActiveOutputDevice&) const = default;
};

// One routable logical output port; `fold` when a stereo port plays on a mono endpoint.
struct CompiledOutputRoute {
  std::string port_id;
  std::string device_id;
  HardwareOutputEndpoint endpoint;
  bool fold = false;
  bool operator==(const CompiledOutputRoute&) const = default;
};

struct OutputDeviceState {
  enum class Kind : std::uint8_t { none, resolved, unavailable };
  Kind kind = Kind::none;
  std::string device_id;  // empty for none
  bool operator==(const OutputDeviceState&) const = default;
};

// Chosen by the configuration planner when the configuration names no output device: the
// device the engine keeps, and the system default at the time it was chosen.
struct OutputDeviceFallback {
  std::string device_id;
  std::optional<std::string> default_output;
  bool operator==(const OutputDeviceFallback&) const = default;
};

// What became of one port's request: routed (no failure) or the reason it was not.
template <typename Request>
struct RequestedRoute {
  Request request;
  std::optional<PortRouteReason> failure;
  bool routed() const noexcept { return !failure.has_value(); }
  bool operator==(const RequestedRoute&) const = default;
};

struct CompiledDeviceRouting {
  std::vector<PortRouteStatus> diagnostics;
  std::optional<OutputDeviceFallback> output_device_fallback;
  OutputDeviceState output_device_state;
  std::optional<std::string> requested_output_device;
  std::map<std::string, CompiledOutputRoute, std::less<>> output_routes;
  InputPortTable input_routes;
  std::map<std::string, RequestedRoute<OutputDeviceRoutingInput>, std::less<>>
      requested_output_routes;
  std::map<std::string, RequestedRoute<InputDeviceRoutingInput>, std::less<>>
      requested_input_routes;
  bool operator==(const CompiledDeviceRouting&) const = default;
};

// Lists output devices, then input devices; the back end's error text on failure.
daw::Result<DeviceSnapshot> snapshot_devices_for_routing(
    daw::audio_device::AudioDeviceEnumerator& devices);

// The descriptors of `referenced` (ascending ids); an id without a descriptor appends
// {kind, id, "unmapped"} to `diagnostics` and is left out.
std::vector<LogicalAudioPort> resolve_logical_ports(
    const std::set<std::string, std::less<>>& referenced,
    const std::map<std::string, LogicalAudioPort, std::less<>>& descriptors, PortKind kind,
    std::vector<PortRouteStatus>& diagnostics);

// Outputs first, then inputs, each in port order; the ports that are not routed get one
// status each, named by the first check they fail. Unknown port ids are the caller's: see
// append_resolution_statuses.
CompiledDeviceRouting compile_device_routing(std::span<const LogicalAudioPort> outputs,
                                             std::span<const LogicalAudioPort> inputs,
                                             const DeviceRoutingRequests& requests,
                                             const EnabledEndpoints& enabled,
                                             const DeviceSnapshot& snapshot,
                                             const std::optional<ActiveOutputDevice>& active,
                                             const std::optional<std::string>& target);

// Adds the "unmapped" statuses of port resolution to a compiled routing's diagnostics so
// that every output port comes before every input port: compiled outputs, unknown outputs,
// compiled inputs, unknown inputs.
void append_resolution_statuses(CompiledDeviceRouting& routing,
                                std::span<const PortRouteStatus> unmapped);

// How many output channels `device_id` must open so that every routable output port on it
// fits; at least 1.
std::uint16_t required_output_channels(std::span<const LogicalAudioPort> outputs,
                                       const DeviceRoutingRequests& requests,
                                       const EnabledEndpoints& enabled, std::string_view device_id);

}  // namespace korvanel::routing

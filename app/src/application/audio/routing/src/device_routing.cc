/*
 * Turns per-port routing requests into compiled output and input routes, checking them against a
 * snapshot of the devices, the set of enabled endpoints and the output device the engine has open.
 * Every port that cannot be routed is reported as a diagnostic. snapshot_devices_for_routing and
 * enabled_endpoints_from build those inputs, resolve_logical_ports maps referenced ids to port
 * descriptors, compile_device_routing routes the outputs and then the inputs, and
 * append_resolution_statuses merges the unknown-id statuses into the diagnostics afterwards. Each
 * port's checks run in a fixed order, and the first check that fails names the reason.
 * required_output_channels derives how many channels the output device must open for the requests
 * that pass its own checks.
 */
#include "korvanel/routing/device_routing.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace korvanel::routing {

namespace cmd = protocol;

std::string_view port_kind_name(PortKind kind) noexcept {
  // Any kind other than output is named as input.
  return kind == PortKind::output ? "output" : "input";
}

std::string_view port_route_reason_name(PortRouteReason reason) noexcept {
  switch (reason) {
    case PortRouteReason::unmapped:
      return "unmapped";
    case PortRouteReason::device_unavailable:
      return "deviceUnavailable";
    case PortRouteReason::layout_mismatch:
      return "layoutMismatch";
    case PortRouteReason::disabled:
      return "disabled";
    case PortRouteReason::out_of_range:
      return "outOfRange";
  }
  // Reached only for a value outside the listed enumerators, which falls back to the unmapped
  // name.
  return "unmapped";
}

EnabledEndpoints enabled_endpoints_from(const cmd::AudioOutputConfigurationMap& outputs,
                                        const cmd::AudioInputConfigurationMap& inputs) {
  EnabledEndpoints enabled;
  for (const auto& [device_id, config] : outputs) {
    // operator[] creates an entry for each configured device even when its lists are empty, so a
    // listed device with nothing enabled still has an entry.
    EnabledOutputEndpoints& endpoints = enabled.outputs[device_id];
    endpoints.mono.insert(config.enabled_mono_channels.begin(), config.enabled_mono_channels.end());
    for (const cmd::StereoPairInput& pair : config.enabled_stereo_pairs) {
      // Pairs are stored as (left, right) in the given order, so {3, 2} and {2, 3} are distinct
      // enabled pairs.
      endpoints.stereo.emplace(pair.left, pair.right);
    }
  }
  for (const auto& [device_id, config] : inputs) {
    // Duplicate channels collapse in the set.
    enabled.inputs[device_id].insert(config.enabled_channels.begin(),
                                     config.enabled_channels.end());
  }
  return enabled;
}

daw::Result<DeviceSnapshot> snapshot_devices_for_routing(
    daw::audio_device::AudioDeviceEnumerator& devices) {
  using daw::audio_device::AudioDeviceDirection;
  DeviceSnapshot snapshot;
  // Outputs are listed before inputs, and an error from either direction aborts the whole snapshot
  // with the enumerator's error text.
  for (const AudioDeviceDirection direction :
       {AudioDeviceDirection::Output, AudioDeviceDirection::Input}) {
    auto listed = devices.enumerate_devices(direction);
    if (!listed) return daw::fail(listed.error().to_string());
    for (const daw::audio_device::AudioDeviceInfo& device : *listed) {
      // A shared id keeps the channel count of the device listed last.
      if (device.direction == AudioDeviceDirection::Output) {
        snapshot.outputs[device.id] = device.max_channels;
        // Only the first output flagged as default is kept; outputs flagged later do not replace
        // it.
        if (device.is_default && !snapshot.default_output) snapshot.default_output = device.id;
      } else {
        snapshot.inputs[device.id] = device.max_channels;
      }
    }
  }
  return snapshot;
}

std::vector<LogicalAudioPort> resolve_logical_ports(
    const std::set<std::string, std::less<>>& referenced,
    const std::map<std::string, LogicalAudioPort, std::less<>>& descriptors, PortKind kind,
    std::vector<PortRouteStatus>& diagnostics) {
  std::vector<LogicalAudioPort> ports;
  ports.reserve(referenced.size());
  // Iteration follows the set's ordering, so ports come back sorted ascending by id.
  for (const std::string& id : referenced) {
    const auto found = descriptors.find(id);
    if (found == descriptors.end()) {
      // An id with no descriptor produces an unmapped status of the given kind. diagnostics is
      // only appended to, so one vector can collect both kinds across calls.
      diagnostics.push_back({kind, id, PortRouteReason::unmapped});
    } else {
      ports.push_back(found->second);
    }
  }
  return ports;
}

void append_resolution_statuses(CompiledDeviceRouting& routing,
                                std::span<const PortRouteStatus> unmapped) {
  routing.diagnostics.insert(routing.diagnostics.end(), unmapped.begin(), unmapped.end());
  // stable_partition moves all output statuses ahead of input ones while keeping each kind's
  // internal order, so appended unknown-id statuses land after the compiled statuses of their own
  // kind, e.g. [out aux, in mic, out zz, in ghost] becomes [out aux, out zz, in mic, in ghost].
  std::stable_partition(
      routing.diagnostics.begin(), routing.diagnostics.end(),
      [](const PortRouteStatus& status) { return status.port_kind == PortKind::output; });
}

namespace {

bool is_mono(const AudioPortLayoutInput& layout) {
  return std::holds_alternative<cmd::MonoPortLayout>(layout);
}
bool is_stereo(const AudioPortLayoutInput& layout) {
  return std::holds_alternative<cmd::StereoPortLayout>(layout);
}

// Looks up a device's channel count in a snapshot map; an absent id gives nullopt.
template <typename Map>
std::optional<std::uint16_t> channels_of(const Map& devices, std::string_view id) {
  const auto found = devices.find(id);
  if (found == devices.end()) return std::nullopt;
  return found->second;
}

// A port's outcome: its compiled route, or the first check it failed.
template <typename Route>
struct Outcome {
  // Set only when every check passed.
  std::optional<Route> route;
  // Meaningful only when route is empty; fail overwrites the default.
  PortRouteReason failure = PortRouteReason::unmapped;

  static Outcome fail(PortRouteReason reason) { return {std::nullopt, reason}; }
};

using OutputOutcome = Outcome<CompiledOutputRoute>;
using InputOutcome = Outcome<CompiledInputRoute>;

// Routes a device-default request to the engine's open device without consulting enabled
// endpoints. A mono port goes to channel 0. A stereo port goes to channels 0 and 1, or folds to
// mono channel 0 when one channel is open. Any other layout fails.
OutputOutcome route_device_default(const LogicalAudioPort& port, const DeviceSnapshot& snapshot,
                                   const std::optional<ActiveOutputDevice>& active) {
  // The active device must also be in the snapshot, so with no engine open or with the open device
  // gone the port is unavailable.
  if (!active || !snapshot.outputs.contains(active->device_id)) {
    return OutputOutcome::fail(PortRouteReason::device_unavailable);
  }
  // Starts as mono channel 0 without fold; the stereo branch replaces the endpoint or sets the
  // flag.
  CompiledOutputRoute route{port.id, active->device_id, cmd::MonoOutputEndpoint{0}, false};
  if (is_mono(port.layout)) {
    // Zero open channels leave nothing to route to.
    if (active->channels < 1) return OutputOutcome::fail(PortRouteReason::out_of_range);
  } else if (is_stereo(port.layout)) {
    if (active->channels >= 2) {
      route.endpoint = cmd::StereoOutputEndpoint{0, 1};
    } else if (active->channels == 1) {
      // With one channel, the mono endpoint on channel 0 is kept and the stereo port is marked as
      // folded.
      route.fold = true;
    } else {
      return OutputOutcome::fail(PortRouteReason::out_of_range);
    }
  } else {
    // Discrete layouts have no default mapping.
    return OutputOutcome::fail(PortRouteReason::layout_mismatch);
  }
  return {std::move(route)};
}

// Checks an explicit request in the order device, layout, range, enabled, and the first failure
// becomes the reason.
OutputOutcome route_explicit(const LogicalAudioPort& port,
                             const cmd::ExplicitOutputRouting& request,
                             const EnabledEndpoints& enabled, const DeviceSnapshot& snapshot,
                             const std::optional<ActiveOutputDevice>& active) {
  const std::optional<std::uint16_t> max = channels_of(snapshot.outputs, request.device_id);
  // Only the device the engine has open can be addressed.
  if (!max || !active || request.device_id != active->device_id) {
    return OutputOutcome::fail(PortRouteReason::device_unavailable);
  }
  const auto* mono = std::get_if<cmd::MonoOutputEndpoint>(&request.endpoint);
  const auto* stereo = std::get_if<cmd::StereoOutputEndpoint>(&request.endpoint);
  // A mono port accepts only a mono endpoint, while a stereo port accepts either kind; a mono
  // endpoint on a stereo port becomes a fold below. Every other layout fails.
  const bool fits_layout = (is_mono(port.layout) && mono) || is_stereo(port.layout);
  if (!fits_layout) return OutputOutcome::fail(PortRouteReason::layout_mismatch);

  // Channels must lie within both the device's reported maximum and what the engine opened, e.g.
  // mono channel 2 on a device reporting 4 with 2 open is out of range.
  const std::uint16_t open = active->channels;
  // A stereo endpoint must also name two different channels, so {1, 1} is out of range.
  const bool in_range = stereo
                            ? stereo->right < *max && stereo->left != stereo->right &&
                                  stereo->left < *max && stereo->left < open && stereo->right < open
                            : mono->channel < *max && mono->channel < open;
  if (!in_range) return OutputOutcome::fail(PortRouteReason::out_of_range);

  // Enabled pairs are matched in the requested order, so {3, 2} needs {3, 2} enabled, not {2, 3}.
  // A device with no enabled entry disables every request.
  const auto device = enabled.outputs.find(request.device_id);
  const bool is_enabled = device != enabled.outputs.end() &&
                          (stereo ? device->second.stereo.contains({stereo->left, stereo->right})
                                  : device->second.mono.contains(mono->channel));
  if (!is_enabled) return OutputOutcome::fail(PortRouteReason::disabled);

  // fold is true exactly when a stereo port plays through a mono endpoint.
  return {CompiledOutputRoute{port.id, request.device_id, request.endpoint,
                              mono != nullptr && is_stereo(port.layout)}};
}

OutputOutcome route_output(const LogicalAudioPort& port, const OutputDeviceRoutingInput& request,
                           const EnabledEndpoints& enabled, const DeviceSnapshot& snapshot,
                           const std::optional<ActiveOutputDevice>& active) {
  // Any request that is not explicit is treated as device-default.
  if (const auto* chosen = std::get_if<cmd::ExplicitOutputRouting>(&request)) {
    return route_explicit(port, *chosen, enabled, snapshot, active);
  }
  return route_device_default(port, snapshot, active);
}

// Maps a requested channel span onto an endpoint matching the port layout: one channel for mono,
// two consecutive channels for stereo, and three or more only for a discrete port declaring that
// exact count. Anything else, including a discrete port of one or two channels, yields nullopt.
std::optional<InputEndpoint> input_endpoint_for(const AudioPortLayoutInput& layout,
                                                std::uint16_t index, std::uint16_t count) {
  if (count == 1 && is_mono(layout)) return MonoInputEndpoint{index};
  if (count == 2 && is_stereo(layout)) {
    return StereoPairInputEndpoint{index, static_cast<std::uint16_t>(index + 1)};
  }
  const auto* discrete = std::get_if<cmd::DiscretePortLayout>(&layout);
  if (count >= 3 && discrete != nullptr && discrete->channels == count) {
    return ChannelsInputEndpoint{index, count};
  }
  return std::nullopt;
}

InputOutcome route_input(const LogicalAudioPort& port, const InputDeviceRoutingInput& request,
                         const EnabledEndpoints& enabled, const DeviceSnapshot& snapshot) {
  // Only the input side of the snapshot is searched, so an output device id is unavailable here.
  const std::optional<std::uint16_t> max = channels_of(snapshot.inputs, request.device_id);
  if (!max) return InputOutcome::fail(PortRouteReason::device_unavailable);

  // The values are widened to 32 bits so first + count cannot wrap, e.g. index 65535 with count 1
  // gives 65536, which is above 65535 and fails as out of range.
  const std::uint32_t first = request.channel_index;
  const std::uint32_t count = request.channel_count;
  if (count == 0 || count > kMaxInputEndpointChannels ||
      first + count > std::numeric_limits<std::uint16_t>::max()) {
    return InputOutcome::fail(PortRouteReason::out_of_range);
  }
  // The layout check comes after the size limits but before the device range, so a request that
  // fails both reports layout_mismatch.
  std::optional<InputEndpoint> endpoint =
      input_endpoint_for(port.layout, request.channel_index, request.channel_count);
  if (!endpoint) return InputOutcome::fail(PortRouteReason::layout_mismatch);
  // e.g. index 32 with count 1 needs 33 channels, so it fails on a 32-channel device.
  if (first + count > *max) return InputOutcome::fail(PortRouteReason::out_of_range);

  const auto device = enabled.inputs.find(request.device_id);
  // Every channel of the span must be enabled, e.g. a stereo request at 7 with only 0 to 7 enabled
  // also needs channel 8 and is disabled.
  for (std::uint32_t channel = first; channel < first + count; ++channel) {
    if (device == enabled.inputs.end() ||
        !device->second.contains(static_cast<std::uint16_t>(channel))) {
      return InputOutcome::fail(PortRouteReason::disabled);
    }
  }
  // The route copies the port's id, label and layout next to the resolved device and endpoint.
  return {CompiledInputRoute{port.id, port.label, port.layout,
                             ResolvedInputPort{request.device_id, *endpoint}}};
}

// With no target the state is default-constructed. Otherwise the target resolves only if it is the
// engine's open device and is present in the snapshot; in every other case it is unavailable.
OutputDeviceState output_device_state(const DeviceSnapshot& snapshot,
                                      const std::optional<ActiveOutputDevice>& active,
                                      const std::optional<std::string>& target) {
  if (!target) return {};
  const bool resolved =
      active && active->device_id == *target && snapshot.outputs.contains(*target);
  return {resolved ? OutputDeviceState::Kind::resolved : OutputDeviceState::Kind::unavailable,
          *target};
}

// Routes each port of one direction in order: a port without a request is unmapped; a
// port with one records its outcome, and a failed one also becomes a diagnostic.
template <typename Request, typename Route, typename RouteFn>
void compile_ports(std::span<const LogicalAudioPort> ports, PortKind kind,
                   const std::map<std::string, Request, std::less<>>& requests,
                   std::map<std::string, RequestedRoute<Request>, std::less<>>& requested,
                   std::map<std::string, Route, std::less<>>& routes,
                   std::vector<PortRouteStatus>& diagnostics, RouteFn route) {
  // Diagnostics follow the order of ports. A port without a request gets no record in requested. A
  // port with one gets a record holding the request, and failure is written only when routing
  // fails.
  for (const LogicalAudioPort& port : ports) {
    const auto request = requests.find(port.id);
    if (request == requests.end()) {
      diagnostics.push_back({kind, port.id, PortRouteReason::unmapped});
      continue;
    }
    Outcome<Route> outcome = route(port, request->second);
    // The record is keyed by port id and created on first use.
    RequestedRoute<Request>& record = requested[port.id];
    record.request = request->second;
    if (outcome.route) {
      routes[port.id] = std::move(*outcome.route);
    } else {
      record.failure = outcome.failure;
      diagnostics.push_back({kind, port.id, outcome.failure});
    }
  }
}

}  // namespace

// Outputs are compiled before inputs, so every output diagnostic precedes every input one. The
// lambdas bind the shared device state so that compile_ports sees a two-argument router.
CompiledDeviceRouting compile_device_routing(std::span<const LogicalAudioPort> outputs,
                                             std::span<const LogicalAudioPort> inputs,
                                             const DeviceRoutingRequests& requests,
                                             const EnabledEndpoints& enabled,
                                             const DeviceSnapshot& snapshot,
                                             const std::optional<ActiveOutputDevice>& active,
                                             const std::optional<std::string>& target) {
  CompiledDeviceRouting compiled;
  compile_ports(outputs, PortKind::output, requests.outputs, compiled.requested_output_routes,
                compiled.output_routes, compiled.diagnostics,
                [&](const LogicalAudioPort& port, const OutputDeviceRoutingInput& request) {
                  return route_output(port, request, enabled, snapshot, active);
                });
  compile_ports(inputs, PortKind::input, requests.inputs, compiled.requested_input_routes,
                compiled.input_routes, compiled.diagnostics,
                [&](const LogicalAudioPort& port, const InputDeviceRoutingInput& request) {
                  return route_input(port, request, enabled, snapshot);
                });
  // Computed apart from the port routes; it depends only on the target, the engine's open device
  // and the snapshot.
  compiled.output_device_state = output_device_state(snapshot, active, target);
  return compiled;
}

std::uint16_t required_output_channels(std::span<const LogicalAudioPort> outputs,
                                       const DeviceRoutingRequests& requests,
                                       const EnabledEndpoints& enabled,
                                       std::string_view device_id) {
  constexpr std::uint32_t kMaxChannels = std::numeric_limits<std::uint16_t>::max();
  const auto device = enabled.outputs.find(device_id);
  // The result starts at 1 and never goes lower, so the device is asked for at least one channel
  // even when there are no ports.
  std::uint32_t needed = 1;
  for (const LogicalAudioPort& port : outputs) {
    const auto request = requests.outputs.find(port.id);
    if (request == requests.outputs.end()) continue;
    const auto* chosen = std::get_if<cmd::ExplicitOutputRouting>(&request->second);
    // A device-default request counts regardless of device_id: 2 for a stereo port and 1
    // otherwise, matching the channels route_device_default uses.
    if (chosen == nullptr) {
      needed = std::max<std::uint32_t>(needed, is_stereo(port.layout) ? 2 : 1);
      continue;
    }
    // Explicit requests for another device, or for this device when it has no enabled entry, add
    // nothing.
    if (chosen->device_id != device_id || device == enabled.outputs.end()) continue;
    std::uint32_t highest = 0;
    if (const auto* mono = std::get_if<cmd::MonoOutputEndpoint>(&chosen->endpoint)) {
      // Requests rejected here for layout, a disabled endpoint or a repeated channel are skipped,
      // so they do not raise the count.
      if (!(is_mono(port.layout) || is_stereo(port.layout))) continue;
      if (!device->second.mono.contains(mono->channel)) continue;
      highest = mono->channel;
    } else {
      const auto& stereo = std::get<cmd::StereoOutputEndpoint>(chosen->endpoint);
      if (!is_stereo(port.layout) || stereo.left == stereo.right) continue;
      if (!device->second.stereo.contains({stereo.left, stereo.right})) continue;
      // Takes the higher channel of the pair regardless of order, so {9, 1} gives 9.
      highest = std::max(stereo.left, stereo.right);
    }
    // Adds one to the highest index and caps the result at 65535 so it fits the uint16 result,
    // e.g. {9, 1} needs 10, while mono 65535 would need 65536 and is capped at 65535.
    needed = std::max(needed, std::min(highest + 1, kMaxChannels));
  }
  return static_cast<std::uint16_t>(needed);
}

}  // namespace korvanel::routing

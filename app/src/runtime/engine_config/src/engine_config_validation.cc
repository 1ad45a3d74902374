/*
 * Checks a protocol engine configuration and turns it into a PreparedEngineConfig. Logical output
 * routes are converted, checked for duplicate sources and sorted, and port descriptors are checked
 * for duplicate ids. The ports that the routes and input ids reference are resolved against those
 * descriptors, and unresolved ones are collected as unmapped. Device routing requests, enabled
 * endpoints, the named device and the requested format are copied across. The first failing check
 * ends validation with its message.
 */
#include "korvanel/engine_config/engine_config_validation.h"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

namespace korvanel::engine_config {
namespace {

using routing::LogicalAudioPort;
using routing::LogicalOutputRoute;
using routing::LogicalOutputSource;

using Descriptors = std::map<std::string, LogicalAudioPort, std::less<>>;

// Any alternative other than a track or folder route is read as a return route.
routing::LogicalOutputRoute route_of(const protocol::LogicalOutputRouteInput& input) {
  return std::visit(
      [](const auto& route) -> LogicalOutputRoute {
        using T = std::decay_t<decltype(route)>;
        if constexpr (std::is_same_v<T, protocol::TrackOutputRoute>) {
          return {routing::TrackOutputSource{route.track_id}, route.output_port_id};
        } else if constexpr (std::is_same_v<T, protocol::FolderOutputRoute>) {
          return {routing::FolderOutputSource{route.folder_index}, route.output_port_id};
        } else {
          return {routing::ReturnOutputSource{route.return_index}, route.output_port_id};
        }
      },
      input);
}

daw::Result<routing::LogicalOutputRoutes> validate_routes(
    const protocol::LogicalOutputRoutingInput& input) {
  routing::LogicalOutputRoutes routes;
  std::set<LogicalOutputSource> seen;
  // Rejects a second route from the same source, e.g. two routes for track t1, and names that
  // source in the message.
  auto enter = [&](LogicalOutputRoute route) -> daw::Status {
    if (!seen.insert(route.source).second) {
      return daw::fail("duplicate logical output source: " + routing::source_text(route.source));
    }
    routes.push_back(std::move(route));
    return {};
  };
  // The master route, when given, is entered before all others.
  if (input.master_output_port_id) {
    if (auto entered = enter({routing::MasterOutputSource{}, *input.master_output_port_id});
        !entered) {
      return daw::fail(std::move(entered).error());
    }
  }
  for (const auto& route : input.routes) {
    if (auto entered = enter(route_of(route)); !entered)
      return daw::fail(std::move(entered).error());
  }
  // Sorting by source makes the result independent of input order, so the plan's equality test
  // against the running routes treats a reordered but equal configuration as unchanged.
  std::sort(
      routes.begin(), routes.end(),
      [](const LogicalOutputRoute& a, const LogicalOutputRoute& b) { return a.source < b.source; });
  return routes;
}

// Only discrete layouts of at most two channels count; a non-discrete layout never does.
bool too_narrow(const protocol::AudioPortLayoutInput& layout) {
  const auto* discrete = std::get_if<protocol::DiscretePortLayout>(&layout);
  return discrete != nullptr && discrete->channels <= 2;
}

daw::Result<Descriptors> validate_descriptors(
    const std::vector<protocol::LogicalAudioPortDescriptorInput>& inputs,
    std::string_view duplicate_text) {
  Descriptors descriptors;
  std::set<std::string, std::less<>> seen;
  for (const auto& input : inputs) {
    // The duplicate check runs before the narrow skip, so a repeated id fails even when both
    // copies would be skipped.
    if (!seen.insert(input.id).second) return daw::fail(std::string(duplicate_text) + input.id);
    // A skipped descriptor leaves its id out of the map handed to resolve_logical_ports.
    if (too_narrow(input.layout)) continue;
    descriptors.emplace(input.id, LogicalAudioPort{input.id, input.label, input.layout});
  }
  return descriptors;
}

}  // namespace

daw::Result<PreparedEngineConfig> validate_engine_config(
    const protocol::EngineConfigInput& config) {
  PreparedEngineConfig prepared;
  auto routes = validate_routes(config.logical_output_routing);
  if (!routes) return daw::fail(std::move(routes).error());
  prepared.logical_routes = std::move(*routes);

  auto outputs =
      validate_descriptors(config.output_port_descriptors, "duplicate output port descriptor: ");
  if (!outputs) return daw::fail(std::move(outputs).error());
  auto inputs =
      validate_descriptors(config.input_port_descriptors, "duplicate input port descriptor: ");
  if (!inputs) return daw::fail(std::move(inputs).error());

  // Only output ports that some route names are resolved; the set drops repeats, e.g. two routes
  // to main give one entry.
  std::set<std::string, std::less<>> referenced_outputs;
  for (const LogicalOutputRoute& route : prepared.logical_routes) {
    referenced_outputs.insert(route.output_port_id);
  }
  const std::set<std::string, std::less<>> referenced_inputs(config.logical_input_port_ids.begin(),
                                                             config.logical_input_port_ids.end());
  // Both resolutions append to the same unmapped list, outputs first.
  prepared.output_ports = routing::resolve_logical_ports(
      referenced_outputs, *outputs, routing::PortKind::output, prepared.unmapped);
  prepared.input_ports = routing::resolve_logical_ports(
      referenced_inputs, *inputs, routing::PortKind::input, prepared.unmapped);

  prepared.requests.outputs.insert(config.device_routing.outputs.begin(),
                                   config.device_routing.outputs.end());
  prepared.requests.inputs.insert(config.device_routing.inputs.begin(),
                                  config.device_routing.inputs.end());
  prepared.enabled = routing::enabled_endpoints_from(config.audio_output_configurations,
                                                     config.audio_input_configurations);
  prepared.output_device = config.output_device;
  // Two channels are requested whatever the ports need; wider reopens are decided by the plan.
  prepared.requested_format = {config.sample_rate, config.buffer_size, 2};
  return prepared;
}

}  // namespace korvanel::engine_config

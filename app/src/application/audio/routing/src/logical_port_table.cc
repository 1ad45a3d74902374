/*
 * Builds the mixer's port table from compiled output routes, one mapping per port id. Stereo
 * endpoints keep their left and right order, and mono endpoints map to a single channel. The fold
 * flag is not consulted, so a folded stereo port plays as mono.
 */
#include "korvanel/routing/logical_port_table.h"

#include <variant>

namespace korvanel::routing {

daw::mixer::LogicalPortTable logical_port_table(
    const std::map<std::string, CompiledOutputRoute, std::less<>>& routes) {
  using daw::audio_engine::OutputMapping;
  namespace cmd = protocol;
  daw::mixer::LogicalPortTable table;
  for (const auto& [port_id, route] : routes) {
    if (const auto* stereo = std::get_if<cmd::StereoOutputEndpoint>(&route.endpoint)) {
      table.emplace(port_id, OutputMapping::stereo(stereo->left, stereo->right));
    } else {
      const auto& mono = std::get<cmd::MonoOutputEndpoint>(route.endpoint);
      table.emplace(port_id, OutputMapping::mono(mono.channel));
    }
  }
  return table;
}

}  // namespace korvanel::routing

/*
 * Resolves the node whose effect chain a track id names: a bus id first, then the instrument
 * registered for that track, then the audio track input node the source registry knows; the result
 * is empty when none of them matches.
 */
#include <optional>
#include <string_view>

#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/plugin_instances/bus_track_ids.h"

namespace korvanel::interface::plugin_chain_commands {

std::optional<std::uint64_t> effect_chain_owner(AudioEngineState& audio,
                                                PluginInstanceMap& instances,
                                                std::string_view track_id) {
  if (auto bus = plugin_instances::bus_node_id_for_track_id(track_id)) return bus;
  if (auto instrument = instances.find_owner_key_by_track_id(track_id)) return instrument;
  return audio.source_registry().resolve_track_node_id(track_id);
}

}  // namespace korvanel::interface::plugin_chain_commands

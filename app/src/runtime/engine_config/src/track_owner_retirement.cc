/*
 * Gathers the plugin instance ids that a track owns so they can be retired. Instrument tracks look
 * up their MIDI processor chain and owner effect chain by track id. Other tracks look up the
 * effect chain of their audio owner runtime id. Each lookup locks its map and fails with that
 * lock's error.
 */
#include "korvanel/engine_config/track_owner_retirement.h"

#include "daw/core/fatal.h"

namespace korvanel::engine_config {

daw::Result<PluginInstanceIds> PluginInstanceMap::owner_instance_ids(const std::string& track_id) {
  PluginInstanceIds ids;
  {
    auto chains = midi_processor_chains_.lock();
    if (!chains) return daw::fail(chains.error());
    if (auto found = (*chains)->find(track_id); found != (*chains)->end()) ids = found->second;
  }
  // The MIDI chain lock is released before this one is taken; ids come MIDI chain first, then
  // owner effect chain.
  auto chains = owner_effect_chains_.lock();
  if (!chains) return daw::fail(chains.error());
  if (auto found = (*chains)->find(track_id); found != (*chains)->end()) {
    ids.insert(ids.end(), found->second.begin(), found->second.end());
  }
  return ids;
}

daw::Result<PluginInstanceIds> PluginInstanceMap::effect_chain_ids(std::uint64_t owner_runtime_id) {
  auto chains = effect_chains_.lock();
  if (!chains) return daw::fail(chains.error());
  if (auto found = (*chains)->find(owner_runtime_id); found != (*chains)->end()) {
    return found->second;
  }
  // An unknown owner yields an empty list, not an error.
  return PluginInstanceIds{};
}

daw::Result<RetirementSet> collect_track_owner_plugin_instances(
    protocol::InputTrackKind kind, const std::string& track_id,
    std::optional<std::uint64_t> audio_owner_id, PluginInstanceMap& registry) {
  daw::Result<PluginInstanceIds> ids = PluginInstanceIds{};
  if (kind == protocol::InputTrackKind::instrument) {
    ids = registry.owner_instance_ids(track_id);
  } else {
    // Non-instrument tracks must carry an owner id; a missing one aborts.
    if (!audio_owner_id) daw::fatal("audio track without its audio owner id");
    ids = registry.effect_chain_ids(*audio_owner_id);
  }
  if (!ids) return daw::fail(ids.error());
  RetirementSet set;
  // planned and instances start as the same list.
  set.planned = *ids;
  set.instances = std::move(*ids);
  return set;
}

}  // namespace korvanel::engine_config

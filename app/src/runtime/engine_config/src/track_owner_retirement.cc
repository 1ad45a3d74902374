#include "korvanel/engine_config/track_owner_retirement.h"

#include "daw/core/fatal.h"

namespace korvanel::engine_config {

daw::Result<RetirementSet> collect_track_owner_plugin_instances(
    protocol::InputTrackKind kind, const std::string& track_id,
    std::optional<std::uint64_t> audio_owner_id, plugin_instances::PluginInstanceMap& registry) {
  daw::Result<RuntimeIds> ids = RuntimeIds{};
  if (kind == protocol::InputTrackKind::instrument) {
    ids = registry.owner_instance_ids(track_id);
  } else {
    if (!audio_owner_id) daw::fatal("audio track without its audio owner id");
    ids = registry.effect_chain_ids(*audio_owner_id);
  }
  if (!ids) return daw::fail(ids.error());
  RetirementSet set;
  set.planned = *ids;
  set.instances = std::move(*ids);
  return set;
}

}  // namespace korvanel::engine_config

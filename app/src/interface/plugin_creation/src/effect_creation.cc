// The "insert" branch of the creation commit: a plain effect appended to the serial effect
// chain of a bus, an instrument or an audio track.

#include "korvanel/interface/plugin_creation/effect_creation.h"

#include <string>
#include <utility>

#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::interface::plugin_creation {

daw::Result<std::uint64_t> effect_creation_owner(CreationCommit& commit) {
  const std::string& track_id = commit.request.track_id;
  if (auto owner = plugin_chain_commands::effect_chain_owner(commit.services.audio,
                                                             commit.services.instances, track_id)) {
    return *owner;
  }
  return daw::fail("cannot insert effect for track " + track_id +
                   ": no instrument or registered audio source owner");
}

daw::Status install_effect(CreationCommit& commit, std::uint64_t owner, LiveInstance instance) {
  PluginCreationServices& services = commit.services;
  InstanceShares shares = take_instance_shares(*instance);
  write_back_capabilities(commit, shares.capabilities);
  // The audio thread appends whatever the slot says; it is the chain's length as the map has
  // it (0 behind a poisoned table).
  const auto chain = services.instances.chain(plugin_instances::PluginChain::effects, owner);
  const auto slot = static_cast<std::uint8_t>(chain ? chain->size() & 0xFF : 0);
  if (auto sent = submit(commit, runtime::insert_plugin(
                                     runtime::InsertChainKind::kEffect, slot, owner,
                                     daw::engine::EffectSlotParts::make(std::move(instance))));
      !sent) {
    return sent;
  }

  // The commit point is behind: nothing below fails the creation.
  release_retired_views(commit);
  const std::uint32_t latency = shares.latency;
  register_window_and_params(commit, shares);
  services.instances.register_effect(commit.runtime_id, commit.identifier, owner);
  services.latencies.insert(commit.runtime_id, latency);
  return {};
}

daw::Status commit_effect(CreationCommit& commit) {
  auto owner = effect_creation_owner(commit);
  if (!owner) return daw::fail(owner.error());
  auto instance = create_activated_instance(commit);
  if (!instance) return daw::fail(instance.error().to_string());
  return install_effect(commit, *owner, std::move(*instance));
}

}  // namespace korvanel::interface::plugin_creation

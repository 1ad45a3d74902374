// The "midiProcessor" branch of the creation commit: a MIDI processor appended to the chain
// ahead of a track's instrument, at the slot the page expects. A project restored with a
// processor whose plug-in is missing keeps an empty slot in its place, so that the processors
// after it stay where the page stored them.

#include <cstddef>
#include <string>
#include <utility>

#include "korvanel/interface/plugin_creation/creation_commit.h"
#include "korvanel/plugin_instances/bus_track_ids.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::interface::plugin_creation {
namespace {

constexpr std::size_t kMidiProcessorSlots = 16;

// The slot the new processor takes: the chain's length, which an expected slot must equal.
daw::Result<std::uint8_t> midi_processor_slot(CreationCommit& commit, std::uint64_t owner) {
  const auto chain =
      commit.services.instances.chain(plugin_instances::PluginChain::midi_processors, owner);
  if (!chain) return daw::fail(chain.error());
  const std::size_t count = chain->size();
  std::size_t slot = count;
  if (commit.request.index) {
    if (*commit.request.index != count) {
      return daw::fail("MIDI processor restore index mismatch: expected=" + std::to_string(count) +
                       " requested=" + std::to_string(*commit.request.index));
    }
  } else if (count > 255) {
    return daw::fail("MIDI processor slot index exceeds u8");
  }
  if (slot >= kMidiProcessorSlots) {
    return daw::fail("MIDI processor chain is full (max " + std::to_string(kMidiProcessorSlots) +
                     ")");
  }
  return static_cast<std::uint8_t>(slot);
}

// Lets a prepared instance go after ending its lifecycle (the answer does not matter).
void destroy_and_release(LiveInstance instance) {
  (void)instance->destroy();
  instance.reset();
}

}  // namespace

daw::Status commit_midi_processor(CreationCommit& commit) {
  PluginCreationServices& services = commit.services;
  const std::string& track_id = commit.request.track_id;
  if (plugin_instances::bus_node_id_for_track_id(track_id)) {
    return daw::fail("cannot add MIDI processor to bus track " + track_id +
                     ": an instrument owner is required");
  }
  const auto owner = services.instances.find_owner_key_by_track_id(track_id);
  if (!owner) {
    return daw::fail("cannot add MIDI processor for track " + track_id +
                     ": no instrument is registered");
  }
  const auto slot = midi_processor_slot(commit, *owner);
  if (!slot) return daw::fail(slot.error());

  // A missing plug-in restored under its saved id becomes an empty slot.
  LiveInstance instance;
  if (auto made = instantiate_admitted(commit)) {
    instance = std::move(*made);
  } else if (!(made.error().not_found && commit.request.instance_id)) {
    return daw::fail(made.error().error.to_string());
  }
  InstanceShares shares;
  if (instance) {
    if (auto ready = activate_and_restore(commit, *instance); !ready) {
      destroy_and_release(std::move(instance));
      return daw::fail(ready.error().to_string());
    }
    shares = take_instance_shares(*instance);
    write_back_capabilities(commit, shares.capabilities);
  }
  const bool placeholder = !instance;
  auto sent = placeholder
                  ? submit(commit, runtime::reserve_midi_processor_slot(*slot, *owner))
                  : submit(commit, runtime::insert_plugin(
                                       runtime::InsertChainKind::kMidiProcessor, *slot, *owner,
                                       daw::engine::EffectSlotParts::make(std::move(instance))));
  if (!sent) return sent;

  // The commit point is behind: nothing below fails the creation.
  release_retired_views(commit);
  if (placeholder) {
    services.latencies.remove(commit.runtime_id);
  } else {
    const std::uint32_t latency = shares.latency;
    register_window_and_params(commit, shares);
    services.latencies.insert(commit.runtime_id, latency);
  }
  services.instances.register_midi_processor(commit.runtime_id, commit.identifier, *owner);
  return {};
}

}  // namespace korvanel::interface::plugin_creation

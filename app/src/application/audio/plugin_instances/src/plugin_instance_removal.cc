// Taking instances out of the map, and the chain reads and writes of a reorder.

#include <algorithm>

#include "chain_position.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"

namespace korvanel::plugin_instances {
namespace {

// The texts of a chain table taken on its own, as the slot lookup and the reorder word them.
std::string bare_chain_poisoned(PluginChain chain) {
  // These texts are worded as lookup_slot words its own chain errors, not as the lock's own name.
  return chain == PluginChain::effects ? "effect_chains poisoned"
                                       : "midi_processor_chains poisoned";
}

// The chain is moved out and its key erased, so the owner no longer has a filed chain. A key never
// filed yields an empty list.
template <typename Chains>
RuntimeIds take_chain(Chains& chains, std::uint64_t key) {
  const auto found = chains.find(key);
  if (found == chains.end()) return {};
  RuntimeIds taken = std::move(found->second);
  chains.erase(found);
  return taken;
}

}  // namespace

// A copy is returned; a chain never filed reads as empty rather than failing, unlike a slot
// lookup.
daw::Result<RuntimeIds> PluginInstanceMap::chain(PluginChain chain, std::uint64_t owner_key) {
  auto chains = table(chain).lock();
  if (!chains) return daw::fail(bare_chain_poisoned(chain));
  const RuntimeIds* filed = filed_chain(**chains, owner_key);
  return filed == nullptr ? RuntimeIds{} : *filed;
}

// operator[] files the chain even for an owner that had none. The ids are stored as given and no
// entry is touched.
daw::Status PluginInstanceMap::replace_chain(PluginChain chain, std::uint64_t owner_key,
                                             RuntimeIds ids) {
  auto chains = table(chain).lock();
  if (!chains) return daw::fail(bare_chain_poisoned(chain));
  (**chains)[owner_key] = std::move(ids);
  return {};
}

// All three locks are held together in the header's order.
daw::Result<RuntimeIds> PluginInstanceMap::remove_owner(std::uint64_t owner_runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  auto midi_processors = midi_processor_chains_.lock();
  if (!midi_processors) return daw::fail(midi_processors.error());
  auto effects = effect_chains_.lock();
  if (!effects) return daw::fail(effects.error());

  // The owner comes first even when it was never registered, and erasing an absent id is a no-op.
  // For owner 5 with MIDI [8] and effects [9], the answer is [5, 8, 9] and all three entries go.
  RuntimeIds removed{owner_runtime_id};
  for (auto* chains : {&**midi_processors, &**effects}) {
    RuntimeIds members = take_chain(*chains, owner_runtime_id);
    removed.insert(removed.end(), members.begin(), members.end());
  }
  for (const std::uint64_t id : removed)
    (*entries)->erase(id);
  return removed;
}

// The owner's own entry and its MIDI processor chain stay in place.
daw::Result<RuntimeIds> PluginInstanceMap::remove_effect_chain(std::uint64_t owner_key) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  auto effects = effect_chains_.lock();
  if (!effects) return daw::fail(effects.error());
  RuntimeIds removed = take_chain(**effects, owner_key);
  for (const std::uint64_t id : removed)
    (*entries)->erase(id);
  return removed;
}

namespace {

// std::erase drops every occurrence, and an emptied chain stays filed. The entry is erased even
// when the chain lacks the id or the owner has no chain.
template <typename Entries, typename Chains>
void remove_member(Entries& entries, Chains& chains, std::uint64_t owner_key, std::uint64_t id) {
  if (const auto found = chains.find(owner_key); found != chains.end()) {
    std::erase(found->second, id);
  }
  entries.erase(id);
}

}  // namespace

daw::Status PluginInstanceMap::remove_effect(std::uint64_t owner_key, std::uint64_t runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  auto effects = effect_chains_.lock();
  if (!effects) return daw::fail(effects.error());
  remove_member(**entries, **effects, owner_key, runtime_id);
  return {};
}

daw::Status PluginInstanceMap::remove_midi_processor(std::uint64_t owner_key,
                                                     std::uint64_t runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  auto midi_processors = midi_processor_chains_.lock();
  if (!midi_processors) return daw::fail(midi_processors.error());
  remove_member(**entries, **midi_processors, owner_key, runtime_id);
  return {};
}

void PluginInstanceMap::clear() {
  // Each table is cleared under its own lock in turn, never with all three held at once.
  entries_.lock_ignoring_poison()->clear();
  midi_processor_chains_.lock_ignoring_poison()->clear();
  effect_chains_.lock_ignoring_poison()->clear();
}

}  // namespace korvanel::plugin_instances

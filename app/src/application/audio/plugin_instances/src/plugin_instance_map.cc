/*
 * Registers live plug-in instances and answers where an id sits and what it is. Registration
 * writes the entry first and then files the id in a chain, with each table's lock taken in turn.
 * Reads take entries, then MIDI processor chains, then effect chains, and return copies. A slot is
 * the id's first position in its owner's chain and fails past 255. The operation sequence is a
 * separate atomic counter that none of the table locks guard.
 */
#include "korvanel/plugin_instances/plugin_instance_map.h"

#include "chain_position.h"

namespace korvanel::plugin_instances {
namespace {

// Both texts are shared by placement_of and lookup_slot, so a slot past 255 reads the same from
// either call.
constexpr std::string_view kEffectSlotTooFar = "effect slot index exceeds u8";
constexpr std::string_view kMidiSlotTooFar = "MIDI processor slot index exceeds u8";

// Null for an effect or MIDI processor entry, so a non-null answer is the test for "is an
// instrument".
const plugin_entry::Instrument* instrument_of(const PluginEntry& entry) {
  return std::get_if<plugin_entry::Instrument>(&entry);
}

}  // namespace

// For a slot placement the answer is just the id passed in, and the placement's owner key is
// ignored: EffectSlot{owner 7, slot 2} asked with id 42 gives {42}.
RuntimeIds instance_ids(const PluginInstancePlacement& placement, std::uint64_t runtime_id) {
  if (const auto* owner = std::get_if<placement::Owner>(&placement)) return owner->instance_ids;
  return {runtime_id};
}

void PluginInstanceMap::register_instrument(std::uint64_t runtime_id, std::string track_id,
                                            daw::plugin::PluginIdentifier plugin,
                                            PluginLatencyRegistry& latencies) {
  // A poisoned entries table leaves the entry unwritten, but the chains below are still reset; the
  // caller is told nothing either way.
  if (auto entries = entries_.lock()) {
    (**entries)[runtime_id] = plugin_entry::Instrument{std::move(track_id), std::move(plugin)};
  }
  // A new instrument starts with empty chains; former members keep their entries.
  for (daw::PoisonMutex<Chains>* table : {&midi_processor_chains_, &effect_chains_}) {
    // Each table is locked on its own, in turn; a poisoned table is skipped and keeps its old
    // chain under this id.
    auto chains = table->lock();
    if (!chains) continue;
    // operator[] files an empty chain even when none existed, so afterwards the owner reads as
    // having an empty chain in each table.
    RuntimeIds& chain = (**chains)[runtime_id];
    // Former members lose their latency records, so the delay compensation stops summing them.
    // Their entries still name this owner, so placement_of on one of them then fails with "missing
    // from owner chain".
    for (const std::uint64_t member : chain)
      latencies.remove(member);
    chain.clear();
  }
}

void PluginInstanceMap::register_effect(std::uint64_t runtime_id,
                                        daw::plugin::PluginIdentifier plugin,
                                        std::uint64_t owner_key) {
  if (auto entries = entries_.lock()) {
    (**entries)[runtime_id] = plugin_entry::Effect{std::move(plugin), owner_key};
  }
  // Registering the same id twice appends it twice; slot lookups then find only its first
  // position.
  if (auto chains = effect_chains_.lock()) (**chains)[owner_key].push_back(runtime_id);
}

void PluginInstanceMap::register_midi_processor(std::uint64_t runtime_id,
                                                daw::plugin::PluginIdentifier plugin,
                                                std::uint64_t owner_key) {
  // Unlike register_effect, both locks are held together and poison is ignored, so the entry and
  // the chain are written even behind a poisoned lock.
  auto entries = entries_.lock_ignoring_poison();
  auto chains = midi_processor_chains_.lock_ignoring_poison();
  (*entries)[runtime_id] = plugin_entry::MidiProcessor{std::move(plugin), owner_key};
  (*chains)[owner_key].push_back(runtime_id);
}

// The three locks are taken in the header's order; the first poisoned one fails the call with its
// own error.
daw::Result<PluginInstancePlacement> PluginInstanceMap::placement_of(std::uint64_t runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  auto midi_processors = midi_processor_chains_.lock();
  if (!midi_processors) return daw::fail(midi_processors.error());
  auto effects = effect_chains_.lock();
  if (!effects) return daw::fail(effects.error());

  // An effect or MIDI processor entry becomes a slot in its owner's chain. It fails when that
  // owner has no filed chain or the chain lacks the id.
  const auto found = (*entries)->find(runtime_id);
  if (found != (*entries)->end()) {
    if (const auto* effect = std::get_if<plugin_entry::Effect>(&found->second)) {
      auto slot =
          chain_slot(**effects, effect->owner_key, runtime_id,
                     "effect entry is missing from owner chain", std::string(kEffectSlotTooFar));
      if (!slot) return daw::fail(slot.error());
      return placement::EffectSlot{effect->owner_key, *slot};
    }
    if (const auto* processor = std::get_if<plugin_entry::MidiProcessor>(&found->second)) {
      auto slot = chain_slot(**midi_processors, processor->owner_key, runtime_id,
                             "MIDI processor entry is missing from owner chain",
                             std::string(kMidiSlotTooFar));
      if (!slot) return daw::fail(slot.error());
      return placement::MidiProcessorSlot{processor->owner_key, *slot};
    }
  }
  // An instrument, or an id nobody registered: whatever chains are filed under it.
  std::optional<std::string> track_id;
  if (found != (*entries)->end()) {
    if (const auto* instrument = instrument_of(found->second)) track_id = instrument->track_id;
  }
  // An unknown id still gets an Owner placement: itself plus any chains filed under it, with no
  // track id.
  return placement::Owner{owner_with_chains(runtime_id, **midi_processors, **effects),
                          std::move(track_id)};
}

// The entries lock stays held while only the one chain table the entry's kind needs is locked,
// keeping the lock order. An instrument needs no chain and gets slot 0.
daw::Result<ControlTarget> PluginInstanceMap::lookup_slot(std::uint64_t runtime_id,
                                                          std::string_view text_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail("entries poisoned");
  const auto found = (*entries)->find(runtime_id);
  if (found == (*entries)->end()) {
    return daw::fail("plugin not registered: " + std::string(text_id));
  }
  if (instrument_of(found->second) != nullptr) {
    return ControlTarget{runtime_id, ControlTarget::kInstrument, 0};
  }
  if (const auto* effect = std::get_if<plugin_entry::Effect>(&found->second)) {
    auto chains = effect_chains_.lock();
    if (!chains) return daw::fail("effect_chains poisoned");
    auto slot = chain_slot(**chains, effect->owner_key, runtime_id,
                           "effect not present in chain for instance " + std::string(text_id),
                           std::string(kEffectSlotTooFar));
    if (!slot) return daw::fail(slot.error());
    return ControlTarget{effect->owner_key, ControlTarget::kEffect, *slot};
  }
  // The variant has three alternatives and two are ruled out above, so std::get cannot throw here.
  const auto& processor = std::get<plugin_entry::MidiProcessor>(found->second);
  auto chains = midi_processor_chains_.lock();
  if (!chains) return daw::fail("midi_processor_chains poisoned");
  auto slot = chain_slot(**chains, processor.owner_key, runtime_id,
                         "MIDI processor not present in chain for instance " + std::string(text_id),
                         std::string(kMidiSlotTooFar));
  if (!slot) return daw::fail(slot.error());
  return ControlTarget{processor.owner_key, ControlTarget::kMidiProcessor, *slot};
}

namespace {

// This is a linear scan over an unordered map. If two instruments share a track id, the one
// returned is whichever the iteration meets first.
template <typename Entries>
std::optional<std::uint64_t> instrument_for_track(const Entries& entries,
                                                  std::string_view track_id) {
  for (const auto& [id, entry] : entries) {
    const auto* instrument = std::get_if<plugin_entry::Instrument>(&entry);
    if (instrument != nullptr && instrument->track_id == track_id) return id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> PluginInstanceMap::find_owner_key_by_track_id(
    std::string_view track_id) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  return instrument_for_track(**entries, track_id);
}

daw::Result<RuntimeIds> PluginInstanceMap::owner_instance_ids(std::string_view track_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  const std::optional<std::uint64_t> owner = instrument_for_track(**entries, track_id);
  // With no instrument the answer is an empty success, returned before the chain locks are taken,
  // so a poisoned chain table is not reported then.
  if (!owner) return RuntimeIds{};
  auto midi_processors = midi_processor_chains_.lock();
  if (!midi_processors) return daw::fail(midi_processors.error());
  auto effects = effect_chains_.lock();
  if (!effects) return daw::fail(effects.error());
  return owner_with_chains(*owner, **midi_processors, **effects);
}

daw::Result<RuntimeIds> PluginInstanceMap::effect_chain_ids(std::uint64_t owner_key) {
  auto chains = effect_chains_.lock();
  if (!chains) return daw::fail(chains.error());
  const RuntimeIds* chain = filed_chain(**chains, owner_key);
  // An owner that never had an effect chain filed reads as empty, not as an error.
  return chain == nullptr ? RuntimeIds{} : *chain;
}

std::vector<OwnerChain> PluginInstanceMap::owner_chain_snapshot() {
  std::vector<OwnerChain> snapshot;
  auto entries = entries_.lock();
  // Poisoned entries give an empty snapshot. Poisoned chain tables are replaced by the empty
  // `none` just below.
  if (!entries) return snapshot;
  auto midi_processors = midi_processor_chains_.lock();
  auto effects = effect_chains_.lock();
  const Chains none;
  const Chains& processor_chains = midi_processors ? **midi_processors : none;
  const Chains& effect_chains = effects ? **effects : none;
  for (const auto& [id, entry] : **entries) {
    if (instrument_of(entry) == nullptr) continue;
    RuntimeIds members = owner_with_chains(id, processor_chains, effect_chains);
    // This drops the owner at the front. For owner 5 with MIDI processors [8] and effects [9, 10],
    // the snapshot gets {5, [8, 9, 10]}.
    members.erase(members.begin());
    snapshot.push_back({id, std::move(members)});
  }
  return snapshot;
}

// A poisoned lock and an unknown id both give none, so the caller cannot tell them apart.
std::optional<PluginEntry> PluginInstanceMap::entry(std::uint64_t runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  const auto found = (*entries)->find(runtime_id);
  if (found == (*entries)->end()) return std::nullopt;
  return found->second;
}

daw::Result<bool> PluginInstanceMap::has_entry(std::uint64_t runtime_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail(entries.error());
  return (*entries)->contains(runtime_id);
}

daw::Result<daw::plugin::PluginIdentifier> PluginInstanceMap::registered_plugin(
    std::uint64_t runtime_id, std::string_view text_id) {
  auto entries = entries_.lock();
  if (!entries) return daw::fail("entries poisoned");
  const auto found = (*entries)->find(runtime_id);
  if (found == (*entries)->end()) return daw::fail("plugin not registered: " + std::string(text_id));
  // Every alternative carries a `plugin` member, so the visit needs no case per kind.
  return std::visit([](const auto& entry) { return entry.plugin; }, found->second);
}

std::uint64_t PluginInstanceMap::advance_operation_sequence() noexcept {
  // fetch_add yields the value before the add, so adding 1 returns the value just stored: from 0
  // the call returns 1.
  return operation_sequence_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::uint64_t PluginInstanceMap::operation_sequence() const noexcept {
  return operation_sequence_.load(std::memory_order_acquire);
}

}  // namespace korvanel::plugin_instances

// Putting one chain into a new order: the permutation is checked against the chain the map
// holds, filed in the map, then sent; a refused command puts the old order back, so map and
// audio thread never disagree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/runtime_id.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/interface/plugin_retirement/plugin_operation.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::interface::plugin_chain_commands {
namespace {

using plugin_instances::RuntimeIds;

// Entry j: the old position of the id that takes slot j.
daw::Result<std::vector<std::uint8_t>> reorder_permutation(const RuntimeIds& current,
                                                           const RuntimeIds& wanted) {
  // Equal lengths mean a reorder can neither add nor drop instances.
  if (current.size() != wanted.size()) {
    return daw::fail("reorder length mismatch: chain=" + std::to_string(current.size()) +
                     " new=" + std::to_string(wanted.size()));
  }
  std::vector<bool> taken(current.size(), false);
  std::vector<std::uint8_t> permutation;
  permutation.reserve(wanted.size());
  // Each wanted id is found by a linear search of the current chain. For example, current [a,b,c]
  // and wanted [c,a,b] give the permutation [2,0,1].
  for (const std::uint64_t id : wanted) {
    std::size_t position = 0;
    while (position < current.size() && current[position] != id) ++position;
    if (position == current.size()) {
      return daw::fail("reorder: unknown instance source_id=" +
                       infra::plugin::audio_source_id_text(id));
    }
    // taken marks positions already used, so a repeated id fails here even though the lengths
    // matched.
    if (taken[position]) {
      return daw::fail("reorder: duplicate instance source_id=" +
                       infra::plugin::audio_source_id_text(id));
    }
    taken[position] = true;
    // Positions up to 255 fit in the u8 entries the audio command carries; anything higher refuses
    // the whole reorder.
    if (position > 255) return daw::fail("plugin chain index exceeds u8");
    permutation.push_back(static_cast<std::uint8_t>(position));
  }
  return permutation;
}

// The permutation is the identity when every entry j equals j, meaning no slot moves; an empty
// permutation also counts as the identity.
bool is_identity(const std::vector<std::uint8_t>& permutation) {
  for (std::size_t j = 0; j < permutation.size(); ++j) {
    if (permutation[j] != j) return false;
  }
  return true;
}

}  // namespace

// No kind, "insert" or "audioEffect" selects the effect chain, "midiProcessor" selects the MIDI
// processors, and any other string fails with that string in the message.
daw::Result<PluginChain> parse_reorder_chain_kind(const std::optional<std::string>& chain_kind) {
  if (!chain_kind || *chain_kind == "insert" || *chain_kind == "audioEffect") {
    return PluginChain::effects;
  }
  if (*chain_kind == "midiProcessor") return PluginChain::midi_processors;
  return daw::fail("unknown plugin chain kind: " + *chain_kind);
}

daw::Status reorder_plugin_chain(AudioEngineState& audio, PluginInstanceMap& instances,
                                 std::string_view track_id,
                                 const std::optional<std::string>& chain_kind,
                                 const std::vector<std::string>& instance_ids) {
  const auto operation = plugin_retirement::begin_plugin_operation(
      audio, instances, plugin_retirement::RuntimeLockMode::shared);
  auto slot = audio.runtime_slot().lock();
  if (!slot) return daw::fail(slot.error());
  // The engine check comes before the chain kind is parsed, so an unknown kind sent to a stopped
  // engine reports that the engine is not started.
  if (!**slot) return daw::fail(daw::AudioEngineError::not_started().to_string());

  const auto chain = parse_reorder_chain_kind(chain_kind);
  if (!chain) return daw::fail(chain.error());
  std::optional<std::uint64_t> owner;
  // A MIDI processor chain can only belong to the instrument registered for the track; an effect
  // chain can also belong to a bus or an audio track input.
  if (*chain == PluginChain::midi_processors) {
    owner = instances.find_owner_key_by_track_id(track_id);
    if (!owner) {
      return daw::fail("cannot reorder MIDI processors for track " + std::string(track_id) +
                       ": no instrument is registered");
    }
  } else {
    owner = effect_chain_owner(audio, instances, track_id);
    if (!owner) {
      return daw::fail("cannot reorder effects for track " + std::string(track_id) +
                       ": no instrument or registered audio source owner");
    }
  }

  // Besides being checked against, this copy of the map's current order is what gets filed back if
  // the send is refused.
  auto current = instances.chain(*chain, *owner);
  if (!current) return daw::fail(current.error());
  RuntimeIds wanted;
  wanted.reserve(instance_ids.size());
  // Instance ids go through the same runtime_id_from_str conversion that the bypass path uses.
  for (const std::string& id : instance_ids) wanted.push_back(daw::runtime_id_from_str(id));
  auto permutation = reorder_permutation(*current, wanted);
  if (!permutation) return daw::fail(permutation.error());
  // A reorder that moves nothing succeeds without touching the map or sending a command.
  if (is_identity(*permutation)) return {};

  // Filed first, under the gate: a map that cannot take the new order sends nothing.
  if (auto filed = instances.replace_chain(*chain, *owner, wanted); !filed) return filed;
  auto sent = audio.send_audio_command_locked(
      ***slot, runtime::reorder_plugins(runtime::reorder_chain_kind(*chain), *owner,
                                        std::move(*permutation)));
  // On a refused send, the old order is filed again so the map matches the audio thread; the
  // result of that restore is discarded, and the send's error is returned.
  if (!sent) {
    (void)instances.replace_chain(*chain, *owner, std::move(*current));
    return sent;
  }
  return {};
}

// Command-table entry point; it takes its arguments by value and forwards them unchanged.
daw::Status plugin_instance_reorder_body(std::string track_id,
                                         std::optional<std::string> chain_kind,
                                         std::vector<std::string> instance_ids,
                                         AudioEngineState& audio, PluginInstanceMap& instances) {
  return reorder_plugin_chain(audio, instances, track_id, chain_kind, instance_ids);
}

}  // namespace korvanel::interface::plugin_chain_commands

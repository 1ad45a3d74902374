#pragma once

// Where an id stands in a chain, as the slot the audio thread knows it by.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "daw/core/expected.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"

namespace korvanel::plugin_instances {

// The first position of the id, or none.
inline std::optional<std::size_t> chain_position(const RuntimeIds& chain, std::uint64_t id) {
  const auto found = std::find(chain.begin(), chain.end(), id);
  if (found == chain.end()) return std::nullopt;
  return static_cast<std::size_t>(found - chain.begin());
}

// The chain filed under the key, or none.
template <typename Chains>
const RuntimeIds* filed_chain(const Chains& chains, std::uint64_t key) {
  const auto found = chains.find(key);
  return found == chains.end() ? nullptr : &found->second;
}

// The id's slot in the chain filed under the key: `missing` when the chain or the id is not
// there, `too_far` past slot 255.
template <typename Chains>
daw::Result<std::uint8_t> chain_slot(const Chains& chains, std::uint64_t key, std::uint64_t id,
                                     const std::string& missing, const std::string& too_far) {
  const RuntimeIds* chain = filed_chain(chains, key);
  const std::optional<std::size_t> position =
      chain == nullptr ? std::nullopt : chain_position(*chain, id);
  if (!position) return daw::fail(missing);
  if (*position > 255) return daw::fail(too_far);
  return static_cast<std::uint8_t>(*position);
}

// The owner followed by a copy of each chain filed under it.
template <typename Chains>
RuntimeIds owner_with_chains(std::uint64_t owner, const Chains& midi_processors,
                             const Chains& effects) {
  RuntimeIds ids{owner};
  for (const Chains* chains : {&midi_processors, &effects}) {
    if (const RuntimeIds* chain = filed_chain(*chains, owner)) {
      ids.insert(ids.end(), chain->begin(), chain->end());
    }
  }
  return ids;
}

}  // namespace korvanel::plugin_instances

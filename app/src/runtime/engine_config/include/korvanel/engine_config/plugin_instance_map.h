#pragma once

// The plug-in instance registry as far as tearing a track down needs it: which instances
// each owner's chains hold, in slot order. The plug-in layer fills it once instances exist;
// until then every chain is empty. Each table has its own lock, named by its poison text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"

namespace korvanel::engine_config {

using PluginInstanceIds = std::vector<std::uint64_t>;

class PluginInstanceMap {
 public:
  // An instrument track's instances by its track id: MIDI processor chain, then effect chain.
  daw::Result<PluginInstanceIds> owner_instance_ids(const std::string& track_id);
  // The effect chain of an owner runtime id, in slot order.
  daw::Result<PluginInstanceIds> effect_chain_ids(std::uint64_t owner_runtime_id);

  // Chain tables, keyed as the lookups above read them.
  daw::PoisonMutex<std::map<std::string, PluginInstanceIds>>& midi_processor_chains() noexcept {
    return midi_processor_chains_;
  }
  daw::PoisonMutex<std::map<std::string, PluginInstanceIds>>& owner_effect_chains() noexcept {
    return owner_effect_chains_;
  }
  daw::PoisonMutex<std::map<std::uint64_t, PluginInstanceIds>>& effect_chains() noexcept {
    return effect_chains_;
  }

 private:
  daw::PoisonMutex<std::map<std::string, PluginInstanceIds>> midi_processor_chains_{
      "plugin midi_processor_chains"};
  daw::PoisonMutex<std::map<std::string, PluginInstanceIds>> owner_effect_chains_{
      "plugin owner effect_chains"};
  daw::PoisonMutex<std::map<std::uint64_t, PluginInstanceIds>> effect_chains_{
      "plugin effect_chains"};
};

}  // namespace korvanel::engine_config

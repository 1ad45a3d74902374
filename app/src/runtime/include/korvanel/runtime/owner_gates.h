#pragma once

// The per-owner operation gates of the plug-in registry: one shared gate per track, the
// master and each return and folder bus, created on first use and kept for as long as the map
// lives, so that a mixer rebuilt around the same owners serializes with the same gates.

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "daw/core/poison_mutex.h"
#include "daw/mixer/operation_gate.h"

namespace korvanel::runtime {

struct OwnerKey {
  struct Track {
    std::string id;
    auto operator<=>(const Track&) const = default;
  };
  struct Master {
    auto operator<=>(const Master&) const = default;
  };
  struct ReturnBus {
    std::uint8_t index = 0;
    auto operator<=>(const ReturnBus&) const = default;
  };
  struct FolderBus {
    std::uint8_t index = 0;
    auto operator<=>(const FolderBus&) const = default;
  };

  std::variant<Track, Master, ReturnBus, FolderBus> kind;

  static OwnerKey track(std::string id) { return {Track{std::move(id)}}; }
  static OwnerKey master() { return {Master{}}; }
  static OwnerKey return_bus(std::uint8_t index) { return {ReturnBus{index}}; }
  static OwnerKey folder_bus(std::uint8_t index) { return {FolderBus{index}}; }

  auto operator<=>(const OwnerKey&) const = default;
};

class OwnerGateMap {
 public:
  OwnerGateMap() : gates_("owner gates") {}

  // The key's gate, created when missing. A poisoned map gives a fresh gate nobody shares.
  daw::mixer::SharedOperationGate get_or_insert(const OwnerKey& key);
  std::size_t size();

 private:
  daw::PoisonMutex<std::map<OwnerKey, daw::mixer::SharedOperationGate>> gates_;
};

inline daw::mixer::SharedOperationGate keyed_lock_get_or_insert(OwnerGateMap& map,
                                                                const OwnerKey& key) {
  return map.get_or_insert(key);
}

}  // namespace korvanel::runtime

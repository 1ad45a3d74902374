#pragma once

// The fixed node ids of the live mixer and the id of a track's mixer input. Fixed buses sit at
// the top of the 64-bit range so that they never meet a hashed runtime id in practice:
//
//   master bus          2^64 - 1
//   return bus i        2^64 - 2 - i    (2^64 - 17 ... 2^64 - 2)
//   folder bus i        2^64 - 18 - i   (2^64 - 33 ... 2^64 - 18)
//   ordinary nodes      below 2^64 - 33 (node 0 is the metronome)

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "daw/core/fatal.h"

namespace daw::audio_graph {

// Slots in each fixed-id family; a graph may hold fewer bus slots than this.
inline constexpr std::size_t kFixedBusSlots = 16;

inline constexpr std::uint64_t kMasterNodeId = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kMetronomeNodeId = 0;
inline constexpr std::uint64_t kFirstReturnBusNodeId = kMasterNodeId - 1;   // return bus 0
inline constexpr std::uint64_t kFirstFolderBusNodeId = kMasterNodeId - 17;  // folder bus 0
// Every id at or above this one names a master, return or folder bus.
inline constexpr std::uint64_t kLowestFixedNodeId = kMasterNodeId - 32;

enum class NodeFamily : std::uint8_t { kOrdinary, kMaster, kReturnBus, kFolderBus };

struct FixedNodeRef {
  NodeFamily family = NodeFamily::kOrdinary;
  std::uint8_t index = 0;  // the bus slot; 0 for the master and ordinary nodes

  bool operator==(const FixedNodeRef&) const = default;
};

constexpr bool is_fixed_node_id(std::uint64_t id) noexcept {
  return id >= kLowestFixedNodeId;
}

constexpr bool is_return_bus_node_id(std::uint64_t id) noexcept {
  return id <= kFirstReturnBusNodeId && id > kFirstFolderBusNodeId;
}

constexpr bool is_folder_bus_node_id(std::uint64_t id) noexcept {
  return id <= kFirstFolderBusNodeId && id >= kLowestFixedNodeId;
}

// The family of an id and, for a bus, its slot. The slot is taken from the low byte, which is
// all that differs inside a family.
constexpr FixedNodeRef classify_node_id(std::uint64_t id) noexcept {
  const auto low = static_cast<std::uint8_t>(id);
  if (id == kMasterNodeId) return {NodeFamily::kMaster, 0};
  if (is_return_bus_node_id(id)) {
    return {NodeFamily::kReturnBus,
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(kFirstReturnBusNodeId) - low)};
  }
  if (is_folder_bus_node_id(id)) {
    return {NodeFamily::kFolderBus,
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(kFirstFolderBusNodeId) - low)};
  }
  return {};
}

constexpr std::uint64_t return_bus_node_id(std::size_t index) {
  if (index >= kFixedBusSlots) fatal("return bus index out of range");
  return kFirstReturnBusNodeId - index;
}

constexpr std::uint64_t folder_bus_node_id(std::size_t index) {
  if (index >= kFixedBusSlots) fatal("folder bus index out of range");
  return kFirstFolderBusNodeId - index;
}

// The runtime id of a track's mixer-input node: SipHash-1-3 (zero keys) over
// "__korvanel_track_input__:", 0xFF, the track id, 0xFF, plus 2^31 with wrap-around. Unlike
// other runtime ids it is not raised to the minimum id; every subsystem must agree on the
// exact value, so it never changes.
std::uint64_t track_input_node_id(std::string_view track_id) noexcept;

}  // namespace daw::audio_graph

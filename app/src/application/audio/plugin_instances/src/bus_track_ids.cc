#include "korvanel/plugin_instances/bus_track_ids.h"

#include "daw/audio_graph/mixer_node_ids.h"

namespace korvanel::plugin_instances {
namespace {

namespace graph = daw::audio_graph;

constexpr std::string_view kMaster = "__master__";
constexpr std::string_view kReturnPrefix = "__return_";
constexpr std::string_view kFolderPrefix = "__folder_";
constexpr std::string_view kSuffix = "__";
// "__return_" + one digit + "__".
constexpr std::size_t kShortestIndexedId = 12;

// Digits after one optional "+", as a bus slot. The value is checked as it grows, so a long
// run of digits never overflows.
std::optional<std::size_t> bus_slot(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value >= graph::kFixedBusSlots) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> bus_node_id_for_track_id(std::string_view track_id) noexcept {
  if (track_id == kMaster) return graph::kMasterNodeId;
  if (track_id.size() < kShortestIndexedId || !track_id.ends_with(kSuffix)) return std::nullopt;
  const bool is_return = track_id.starts_with(kReturnPrefix);
  if (!is_return && !track_id.starts_with(kFolderPrefix)) return std::nullopt;
  // Both prefixes have the same length.
  const std::string_view index = track_id.substr(
      kReturnPrefix.size(), track_id.size() - kReturnPrefix.size() - kSuffix.size());
  const std::optional<std::size_t> slot = bus_slot(index);
  if (!slot) return std::nullopt;
  return is_return ? graph::return_bus_node_id(*slot) : graph::folder_bus_node_id(*slot);
}

}  // namespace korvanel::plugin_instances

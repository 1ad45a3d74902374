#pragma once

// Track ids that name a bus: "__master__", "__return_<n>__" and "__folder_<n>__". The index is
// decimal digits after an optional "+" (zeros in front allowed) and names one of the 16 bus
// slots of its family; any other index, a sign, or another character makes the text an
// ordinary track id.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvanel::plugin_instances {

// The fixed mixer node id of the bus the id names, or none for a track id.
std::optional<std::uint64_t> bus_node_id_for_track_id(std::string_view track_id) noexcept;

}  // namespace korvanel::plugin_instances

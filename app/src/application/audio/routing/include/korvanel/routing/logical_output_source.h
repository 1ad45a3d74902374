#pragma once

// Which mixer output feeds a logical output port: the master bus, a track, a folder bus or a
// return bus. The engine configuration validates the page's routes into an ordered list of
// (source, port) pairs; the running engine keeps the list its output taps were built from,
// and the mixer receives it as device routing entries.

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "daw/mixer/output_tables.h"
#include "korvanel/routing/device_routing.h"
#include "korvanel/routing/logical_port_table.h"

namespace korvanel::routing {

struct MasterOutputSource {
  auto operator<=>(const MasterOutputSource&) const = default;
};
struct TrackOutputSource {
  std::string track_id;
  auto operator<=>(const TrackOutputSource&) const = default;
};
struct FolderOutputSource {
  std::uint8_t folder_index = 0;
  auto operator<=>(const FolderOutputSource&) const = default;
};
struct ReturnOutputSource {
  std::uint8_t return_index = 0;
  auto operator<=>(const ReturnOutputSource&) const = default;
};

// Ordered Master first, then tracks by id, folders by index, returns by index.
using LogicalOutputSource =
    std::variant<MasterOutputSource, TrackOutputSource, FolderOutputSource, ReturnOutputSource>;

// "Master", `Track { track_id: "t1" }`, `Folder { folder_index: 2 }`,
// `Return { return_index: 0 }`. Quotes, backslashes and control characters inside a track id
// are escaped, so the text stays one unambiguous line.
std::string source_text(const LogicalOutputSource& source);

struct LogicalOutputRoute {
  LogicalOutputSource source;
  std::string output_port_id;
  bool operator==(const LogicalOutputRoute&) const = default;
};
// Ordered by source; one entry per source.
using LogicalOutputRoutes = std::vector<LogicalOutputRoute>;

// Logical output port id to its compiled device endpoint.
using CompiledOutputRoutes = std::map<std::string, CompiledOutputRoute, std::less<>>;

// The mixer's form of the routes: one entry per source, naming its port.
std::vector<daw::mixer::DeviceRoutingEntry> device_routing_entries(
    const LogicalOutputRoutes& routes);

}  // namespace korvanel::routing

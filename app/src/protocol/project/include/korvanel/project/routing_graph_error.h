#pragma once

// What is wrong with the mixer inputs of a project's tracks: inputs naming a missing or
// unusable source, and circles of tracks feeding each other. Reported as values; the loader
// breaks the cycles and logs the rest.

#include <string>
#include <variant>
#include <vector>

namespace korvanel::project {

struct RoutingTrackMissing {
  std::string track_id;
  std::string source_id;
  bool operator==(const RoutingTrackMissing&) const = default;
};

struct RoutingSelfLoop {
  std::string track_id;
  bool operator==(const RoutingSelfLoop&) const = default;
};

struct RoutingReturnMissing {
  std::string track_id;
  std::string source_id;
  bool operator==(const RoutingReturnMissing&) const = default;
};

struct RoutingMasterAsInput {
  std::string track_id;
  bool operator==(const RoutingMasterAsInput&) const = default;
};

// The track ids along one cycle of mixer inputs, each followed by the id it takes its input
// from, starting at the smallest id and repeating it at the end.
struct RoutingCycle {
  std::vector<std::string> tracks;
  bool operator==(const RoutingCycle&) const = default;
};

using RoutingGraphError = std::variant<RoutingTrackMissing, RoutingSelfLoop, RoutingReturnMissing,
                                       RoutingMasterAsInput, RoutingCycle>;

// One line for the log, e.g. `Cycle { tracks: ["a", "b", "a"] }`.
std::string describe_routing_error(const RoutingGraphError& error);

}  // namespace korvanel::project

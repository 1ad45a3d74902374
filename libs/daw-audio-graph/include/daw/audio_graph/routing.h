#pragma once

// The text-keyed routing graph of one project's mixer, built for an offline render: tracks,
// folder buses, return buses, the master bus and the hardware ports the routing names become
// nodes; main outputs, parent folders, hardware inputs, the master's output and sends become
// edges. Building validates the routing, orders the nodes so that every node comes before
// the nodes it feeds, and works out each node's delay compensation against the slowest path.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daw/audio_graph/route_node_key.h"
#include "daw/core/expected.h"

namespace daw::audio_graph {

struct SendRouting {
  std::string target_bus_id;
  float gain_db = 0.0f;
  bool post_fader = true;

  bool operator==(const SendRouting&) const = default;
};

struct TrackRouting {
  // The track's entry in the mixer routing's outputs map.
  std::optional<OutputPortId> output_port;
  // Set when the track's mixer input is a hardware input port.
  std::optional<InputPortId> input_port;
  std::string id;
  std::vector<SendRouting> sends;
  // The track's output bus id, or its folder bus id when it has none.
  std::optional<std::string> bus_id;

  bool operator==(const TrackRouting&) const = default;
};

struct FolderBusRouting {
  std::optional<OutputPortId> output_port;
  std::string id;
  std::vector<SendRouting> sends;
  std::optional<std::string> parent_folder_id;

  bool operator==(const FolderBusRouting&) const = default;
};

struct ReturnBusRouting {
  std::optional<OutputPortId> output_port;
  std::string id;
  std::vector<SendRouting> sends;

  bool operator==(const ReturnBusRouting&) const = default;
};

struct RoutingGraphInput {
  // The master bus's own output port, if the routing gives it one.
  std::optional<OutputPortId> master_output_port;
  // A send whose target equals this id goes to the master.
  std::string master_id;
  // All three lists in project order.
  std::vector<TrackRouting> tracks;
  std::vector<FolderBusRouting> folders;
  std::vector<ReturnBusRouting> returns;

  bool operator==(const RoutingGraphInput&) const = default;
};

// `from` feeds `to`. Everything but a send is an edge at 0 dB, post fader.
struct RoutingEdge {
  RenderNodeKind from;
  RenderNodeKind to;
  float gain_db = 0.0f;
  bool post_fader = true;

  bool operator==(const RoutingEdge&) const = default;
};

// What the mixer reports for each slot of its per-slot processor list (0 for a slot it does
// not have). The value of a folder bus's slot is the delay that folder bus adds.
class FolderDelaySource {
 public:
  virtual ~FolderDelaySource() = default;
  virtual std::uint32_t output_source_value(std::uint8_t slot) const = 0;
};

// Folder bus id to the mixer's folder slot index.
using FolderSlots = std::map<std::string, std::uint8_t, std::less<>>;
// For each node, the nodes it feeds, in edge order. A node without an entry feeds nothing.
using RoutingAdjacency = std::map<RenderNodeKind, std::vector<RenderNodeKind>>;
using RouteNodeSet = std::set<RenderNodeKind>;

struct RoutingGraph {
  // Every node once, each before every node it feeds.
  std::vector<RenderNodeKind> order;
  // In building order: per track (main output, hardware input, sends), per folder bus (main
  // output, sends), per return bus (main output, sends), then the master's output.
  std::vector<RoutingEdge> edges;
  // For every node, the slowest path delay of the graph minus the node's own path delay.
  // Ordered by key (kind number, then id bytes).
  std::map<RenderNodeKind, std::uint32_t> compensation;

  // Validates and orders the routing of `input`. The first problem found ends the build with
  // its error text. `mixer` is asked only for the slots of folder buses in `folder_slots`.
  static Result<RoutingGraph> build(const RoutingGraphInput& input, const FolderSlots& folder_slots,
                                    const FolderDelaySource& mixer);

  // Visits `node` and everything it feeds depth first, in adjacency order: nodes already in
  // `visited` are skipped, every node finished is moved from `visiting` to `visited` and
  // appended to `post_order`. Reaching a node that is in `visiting` fails with the cycle
  // text. Uses its own stack, so the depth of the graph is not limited by the thread's.
  static Status topo_sort(const RenderNodeKind& node, const RoutingAdjacency& adjacency,
                          RouteNodeSet& visiting, RouteNodeSet& visited,
                          std::vector<RenderNodeKind>& post_order);

  bool operator==(const RoutingGraph&) const = default;
};

}  // namespace daw::audio_graph

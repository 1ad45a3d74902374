#include "daw/audio_graph/routing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/saturating.h"

namespace daw::audio_graph {
namespace {

using IdSet = std::set<std::string_view, std::less<>>;

RoutingEdge main_edge(RenderNodeKind from, RenderNodeKind to) {
  return RoutingEdge{std::move(from), std::move(to), 0.0f, true};
}

// Enters every id of `buses` into `ids`; the first id seen twice fails the build.
template <typename Bus>
Status collect_bus_ids(const std::vector<Bus>& buses, std::string_view word, IdSet& ids) {
  for (const Bus& bus : buses) {
    if (!ids.insert(bus.id).second) {
      return fail("duplicate " + std::string(word) + " id: " + bus.id);
    }
  }
  return {};
}

struct KnownIds {
  IdSet returns;
  IdSet folders;
};

// Appends an edge from `self` for each send, in order. A send goes to the master when its
// target is the master bus's id, else to the folder bus of that id when `folders` is given
// (only folder buses send to folder buses), else to the return bus of that id; a target that
// names none of these fails with `unknown` and the target.
Status append_sends(const RenderNodeKind& self, const std::vector<SendRouting>& sends,
                    const std::string& master_id, const IdSet* folders, const IdSet& returns,
                    std::string_view unknown, std::vector<RoutingEdge>& edges) {
  for (const SendRouting& send : sends) {
    const std::string& target = send.target_bus_id;
    std::optional<RenderNodeKind> to;
    if (target == master_id) {
      to = RenderNodeKind::master();
    } else if (folders != nullptr && folders->contains(target)) {
      to = RenderNodeKind::folder(target);
    } else if (returns.contains(target)) {
      to = RenderNodeKind::return_bus(target);
    } else {
      return fail(std::string(unknown) + target);
    }
    // Never true for a track: sends reach buses only.
    if (*to == self) return fail("self route: " + self.id());
    edges.push_back(RoutingEdge{self, std::move(*to), send.gain_db, send.post_fader});
  }
  return {};
}

Status append_track_edges(const RoutingGraphInput& input, const KnownIds& known,
                          std::vector<RoutingEdge>& edges) {
  for (const TrackRouting& track : input.tracks) {
    const RenderNodeKind self = RenderNodeKind::track(track.id);
    if (track.output_port) {
      edges.push_back(main_edge(self, RenderNodeKind::hardware_output(*track.output_port)));
    } else if (track.bus_id && known.folders.contains(*track.bus_id)) {
      edges.push_back(main_edge(self, RenderNodeKind::folder(*track.bus_id)));
    } else {
      // A bus id naming a return bus or nothing at all plays through the master.
      edges.push_back(main_edge(self, RenderNodeKind::master()));
    }
    if (track.input_port) {
      edges.push_back(main_edge(RenderNodeKind::hardware_input(*track.input_port), self));
    }
    if (Status s = append_sends(self, track.sends, input.master_id, nullptr, known.returns,
                                "unknown return target: ", edges);
        !s) {
      return s;
    }
  }
  return {};
}

Status append_folder_edges(const RoutingGraphInput& input, const KnownIds& known,
                           std::vector<RoutingEdge>& edges) {
  for (const FolderBusRouting& folder : input.folders) {
    const RenderNodeKind self = RenderNodeKind::folder(folder.id);
    RenderNodeKind main = RenderNodeKind::master();
    if (folder.output_port) {
      main = RenderNodeKind::hardware_output(*folder.output_port);
    } else if (folder.parent_folder_id) {
      if (!known.folders.contains(*folder.parent_folder_id)) {
        return fail("unknown parent folder: " + *folder.parent_folder_id);
      }
      main = RenderNodeKind::folder(*folder.parent_folder_id);
    }
    if (main == self) return fail("self parent folder: " + folder.id);
    edges.push_back(main_edge(self, std::move(main)));

    if (Status s = append_sends(self, folder.sends, input.master_id, &known.folders, known.returns,
                                "unknown folder send: ", edges);
        !s) {
      return s;
    }
  }
  return {};
}

Status append_return_edges(const RoutingGraphInput& input, const KnownIds& known,
                           std::vector<RoutingEdge>& edges) {
  for (const ReturnBusRouting& bus : input.returns) {
    const RenderNodeKind self = RenderNodeKind::return_bus(bus.id);
    edges.push_back(main_edge(self, bus.output_port
                                        ? RenderNodeKind::hardware_output(*bus.output_port)
                                        : RenderNodeKind::master()));
    // Return buses feed only other return buses and the master, never a folder bus.
    if (Status s = append_sends(self, bus.sends, input.master_id, nullptr, known.returns,
                                "unknown bus target: ", edges);
        !s) {
      return s;
    }
  }
  return {};
}

// Path delays along `order` (which is topological), saturating at the largest u32.
std::vector<std::uint32_t> path_delays(const std::vector<RenderNodeKind>& order,
                                       const std::vector<RoutingEdge>& edges,
                                       const FolderSlots& folder_slots,
                                       const FolderDelaySource& mixer) {
  std::map<RenderNodeKind, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i)
    position.emplace(order[i], i);
  std::vector<std::vector<std::size_t>> feeders(order.size());
  for (const RoutingEdge& edge : edges) {
    feeders[position.at(edge.to)].push_back(position.at(edge.from));
  }

  std::vector<std::uint32_t> delays(order.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::uint32_t own = 0;
    if (order[i].kind() == RenderNodeKind::Kind::Folder) {
      const auto slot = folder_slots.find(order[i].id());
      if (slot != folder_slots.end()) own = mixer.output_source_value(slot->second);
    }
    std::uint32_t slowest_feeder = 0;
    for (const std::size_t feeder : feeders[i]) {
      slowest_feeder = std::max(slowest_feeder, delays[feeder]);
    }
    delays[i] = saturating_add(slowest_feeder, own);
  }
  return delays;
}

}  // namespace

Status RoutingGraph::topo_sort(const RenderNodeKind& node, const RoutingAdjacency& adjacency,
                               RouteNodeSet& visiting, RouteNodeSet& visited,
                               std::vector<RenderNodeKind>& post_order) {
  static const std::vector<RenderNodeKind> kFeedsNothing;
  const auto cycle_at = [](const RenderNodeKind& key) {
    return fail("mixer routing cycle at " + route_node_key_diagnostic(key));
  };
  const auto feeds_of = [&](const RenderNodeKind& key) -> const std::vector<RenderNodeKind>& {
    const auto found = adjacency.find(key);
    return found == adjacency.end() ? kFeedsNothing : found->second;
  };

  if (visiting.contains(node)) return cycle_at(node);
  if (visited.contains(node)) return {};

  // Depth first without recursion: a deep chain of nested folders must not exhaust the
  // thread's stack. Frames point into `adjacency`, which does not change meanwhile.
  struct Frame {
    const RenderNodeKind* node;
    const std::vector<RenderNodeKind>* feeds;
    std::size_t next;
  };
  std::vector<Frame> stack;
  visiting.insert(node);
  stack.push_back(Frame{&node, &feeds_of(node), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.feeds->size()) {
      const RenderNodeKind& child = (*top.feeds)[top.next++];
      if (visiting.contains(child)) return cycle_at(child);
      if (visited.contains(child)) continue;
      visiting.insert(child);
      stack.push_back(Frame{&child, &feeds_of(child), 0});
      continue;
    }
    visiting.erase(*top.node);
    visited.insert(*top.node);
    post_order.push_back(*top.node);
    stack.pop_back();
  }
  return {};
}

Result<RoutingGraph> RoutingGraph::build(const RoutingGraphInput& input,
                                         const FolderSlots& folder_slots,
                                         const FolderDelaySource& mixer) {
  KnownIds known;
  if (Status s = collect_bus_ids(input.returns, "return", known.returns); !s)
    return fail(std::move(s).error());
  if (Status s = collect_bus_ids(input.folders, "folder", known.folders); !s)
    return fail(std::move(s).error());
  IdSet track_ids;
  for (const TrackRouting& track : input.tracks) {
    if (!track_ids.insert(track.id).second) return fail("duplicate track id: " + track.id);
  }

  std::vector<RenderNodeKind> nodes;
  nodes.reserve(input.tracks.size() + input.returns.size() + input.folders.size() + 1);
  for (const TrackRouting& track : input.tracks)
    nodes.push_back(RenderNodeKind::track(track.id));
  for (const ReturnBusRouting& bus : input.returns) {
    nodes.push_back(RenderNodeKind::return_bus(bus.id));
  }
  for (const FolderBusRouting& folder : input.folders) {
    nodes.push_back(RenderNodeKind::folder(folder.id));
  }
  nodes.push_back(RenderNodeKind::master());

  RoutingGraph graph;
  if (Status s = append_track_edges(input, known, graph.edges); !s)
    return fail(std::move(s).error());
  if (Status s = append_folder_edges(input, known, graph.edges); !s)
    return fail(std::move(s).error());
  if (Status s = append_return_edges(input, known, graph.edges); !s)
    return fail(std::move(s).error());
  if (input.master_output_port) {
    graph.edges.push_back(main_edge(RenderNodeKind::master(),
                                    RenderNodeKind::hardware_output(*input.master_output_port)));
  }

  // Port nodes join the list in the order the edges first name them.
  RouteNodeSet ports;
  RoutingAdjacency adjacency;
  for (const RoutingEdge& edge : graph.edges) {
    if (edge.from.kind() == RenderNodeKind::Kind::HardwareInput && ports.insert(edge.from).second) {
      nodes.push_back(edge.from);
    }
    if (edge.to.kind() == RenderNodeKind::Kind::HardwareOutput && ports.insert(edge.to).second) {
      nodes.push_back(edge.to);
    }
    adjacency[edge.from].push_back(edge.to);
  }

  RouteNodeSet visiting;
  RouteNodeSet visited;
  std::vector<RenderNodeKind> post_order;
  post_order.reserve(nodes.size());
  for (const RenderNodeKind& node : nodes) {
    if (Status s = topo_sort(node, adjacency, visiting, visited, post_order); !s) {
      return fail(std::move(s).error());
    }
  }
  graph.order.assign(post_order.rbegin(), post_order.rend());

  const std::vector<std::uint32_t> delays =
      path_delays(graph.order, graph.edges, folder_slots, mixer);
  const std::uint32_t slowest =
      delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
  for (std::size_t i = 0; i < graph.order.size(); ++i) {
    graph.compensation.emplace(graph.order[i], slowest - delays[i]);
  }
  return graph;
}

}  // namespace daw::audio_graph

#include "daw/audio_graph/render_plan.h"

#include <unordered_map>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

namespace daw::audio_graph {
namespace {

enum class VisitState : std::uint8_t { kUnvisited, kVisiting, kDone };

constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// Position of `id` in the ascending `ids`, or kNoPosition.
std::size_t position_of(std::span<const std::uint64_t> ids, std::uint64_t id) {
  const auto found = std::lower_bound(ids.begin(), ids.end(), id);
  if (found == ids.end() || *found != id) return kNoPosition;
  return static_cast<std::size_t>(found - ids.begin());
}

// For each position of the ascending `ids`: the position of the live node its route (else its
// input) names, or kNoPosition.
std::vector<std::size_t> dependency_positions(std::span<const std::uint64_t> ids,
                                              const RenderGraph& graph) {
  std::vector<std::size_t> dependencies(ids.size(), kNoPosition);
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (const auto dependency = graph.dependency_of(ids[at]))
      dependencies[at] = position_of(ids, *dependency);
  }
  return dependencies;
}

// Depth-first post-order over positions, starting points in ascending order. Each node has at
// most one dependency, so visiting a node and its dependencies is a walk down one chain; it
// runs iteratively so that a long chain of routed tracks cannot exhaust the stack. A node met
// while still being visited (a route cycle) ends the walk, as a recursive visit would return.
std::vector<std::size_t> order_positions(std::span<const std::size_t> dependencies) {
  std::vector<VisitState> states(dependencies.size(), VisitState::kUnvisited);
  std::vector<std::size_t> order;
  order.reserve(dependencies.size());
  std::vector<std::size_t> chain;
  for (std::size_t start = 0; start < dependencies.size(); ++start) {
    if (states[start] != VisitState::kUnvisited) continue;
    chain.clear();
    states[start] = VisitState::kVisiting;
    chain.push_back(start);
    for (std::size_t at = start;
         dependencies[at] != kNoPosition && states[dependencies[at]] == VisitState::kUnvisited;) {
      at = dependencies[at];
      states[at] = VisitState::kVisiting;
      chain.push_back(at);
    }
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
      states[*at] = VisitState::kDone;
      order.push_back(*at);
    }
  }
  return order;
}

// Folder-chain facts that every entry in the same folder shares, computed once per folder.
struct FolderPaths {
  std::vector<std::uint32_t> latency;  // the folder's chain plus those of its enabled parents
  std::vector<bool> soloed;            // a folder on that chain is soloed
  std::vector<std::size_t> depth;      // enabled parent links above the folder
};

FolderPaths folder_paths(const RenderGraph& graph) {
  const std::size_t count = graph.folder_count();
  std::vector<std::uint32_t> own(count);
  for (std::size_t i = 0; i < count; ++i)
    own[i] = chain_latency(graph.folder_effect_latencies[i]);
  FolderPaths paths;
  paths.latency.resize(count);
  paths.soloed.resize(count);
  paths.depth.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = i;
    std::uint32_t latency = own[at];
    bool soloed = graph.folder_solo[at] != 0;
    std::size_t links = 0;
    // Routes never form a cycle; the bounds (n + 1 links counted, n + 1 folders summed) only
    // keep a broken table from looping forever.
    while (links <= count) {
      const FolderRoute& route = graph.folder_routes[at];
      if (!route.enabled || route.parent >= count) break;
      at = route.parent;
      if (++links > count) break;
      latency = saturating_add(latency, own[at]);
      soloed = soloed || graph.folder_solo[at] != 0;
    }
    paths.latency[i] = latency;
    paths.soloed[i] = soloed;
    paths.depth[i] = links;
  }
  return paths;
}

// Tapped nodes grouped by the owner they are attached to, each group ascending.
std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> members_by_owner(
    const RenderGraph& graph, const std::unordered_set<std::uint64_t>& tapped) {
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> groups;
  // owner_of answers only for nodes attached to a key.
  for (const std::uint64_t node : tapped) {
    if (const auto owner = graph.owner_of(node)) groups[*owner].push_back(node);
  }
  for (auto& [owner, members] : groups)
    std::sort(members.begin(), members.end());
  return groups;
}

template <typename T>
std::vector<T> exact_copy(const std::vector<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}

template <typename T>
std::vector<T> exact_copy_or_empty(const std::unordered_map<std::uint64_t, std::vector<T>>& groups,
                                   std::uint64_t key) {
  const auto found = groups.find(key);
  return found != groups.end() ? exact_copy(found->second) : std::vector<T>{};
}

template <typename T>
NodeTable<T> sorted_table(const std::unordered_map<std::uint64_t, T>& map) {
  std::vector<typename NodeTable<T>::Entry> entries;
  entries.reserve(map.size());
  for (const auto& [node, value] : map)
    entries.emplace_back(node, value);
  return NodeTable<T>(std::move(entries));
}

template <typename Map>
const typename Map::mapped_type* lookup(const Map& map, std::uint64_t node) {
  const auto found = map.find(node);
  return found != map.end() ? &found->second : nullptr;
}

}  // namespace

std::vector<std::uint64_t> RenderPlan::order_nodes(std::span<const std::uint64_t> sorted_ids,
                                                   const RenderGraph& graph) {
  if (!std::is_sorted(sorted_ids.begin(), sorted_ids.end()))
    fatal("render plan node ids are not sorted");
  const std::vector<std::size_t> order = order_positions(dependency_positions(sorted_ids, graph));
  std::vector<std::uint64_t> ids;
  ids.reserve(order.size());
  for (const std::size_t at : order)
    ids.push_back(sorted_ids[at]);
  return ids;
}

RenderPlan RenderPlan::empty(std::size_t return_count) {
  RenderPlan plan;
  plan.return_latencies_.assign(return_count, 0);
  return plan;
}

RenderPlan RenderPlan::build(const RenderGraph& graph) {
  std::vector<std::pair<std::uint64_t, GraphNode>> sorted_nodes(graph.nodes.begin(),
                                                                graph.nodes.end());
  std::sort(sorted_nodes.begin(), sorted_nodes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint64_t> ids;
  ids.reserve(sorted_nodes.size());
  for (const auto& [node, unused] : sorted_nodes)
    ids.push_back(node);
  // The dependency of a node is also the live source whose latency it inherits.
  const std::vector<std::size_t> dependencies = dependency_positions(ids, graph);
  const std::vector<std::size_t> order = order_positions(dependencies);

  const std::size_t folder_count = graph.folder_count();
  const FolderPaths paths = folder_paths(graph);

  std::vector<std::optional<std::uint64_t>> owners(order.size());
  std::unordered_map<std::uint64_t, std::size_t> last_of_owner;
  for (std::size_t j = 0; j < order.size(); ++j) {
    owners[j] = graph.owner_of(ids[order[j]]);
    if (owners[j]) last_of_owner.insert_or_assign(*owners[j], j);
  }
  const auto tap_members = members_by_owner(graph, graph.tap_sources);
  const auto capture_members = members_by_owner(graph, graph.capture_taps);

  RenderPlan plan;
  plan.entries_.reserve(order.size());
  // Both latencies by position in `ids`; the tables are built from them in id order.
  std::vector<std::optional<std::uint32_t>> node_latency(ids.size());
  std::vector<std::uint32_t> output_latency(ids.size(), 0);

  for (std::size_t j = 0; j < order.size(); ++j) {
    const std::size_t at = order[j];
    const std::uint64_t node = ids[at];
    const GraphNode& graph_node = sorted_nodes[at].second;
    const std::optional<std::uint64_t> owner = owners[j];
    const EffectChain* own_list = lookup(graph.effect_latencies, node);

    PlanEntry entry;
    entry.node = node;
    entry.owner = owner;
    entry.own_chain =
        !graph_node.linked && owner != node && own_list != nullptr && !own_list->empty();
    entry.finalizes_owner = owner && last_of_owner.at(*owner) == j;

    std::uint32_t latency = graph_node.source_latency;
    if (entry.own_chain) latency = saturating_add(latency, chain_latency(*own_list));
    if (owner) {
      if (const EffectChain* owner_list = lookup(graph.effect_latencies, *owner))
        latency = saturating_add(latency, chain_latency(*owner_list));
    }
    // The source comes earlier in the order unless the two form a cycle; then it adds nothing.
    if (const std::size_t source = dependencies[at];
        source != kNoPosition && node_latency[source]) {
      latency = saturating_add(latency, *node_latency[source]);
    }
    node_latency[at] = latency;

    const std::string* key = lookup(graph.node_keys, node);
    const bool direct_out = graph.direct_out_nodes.contains(node) ||
                            (key != nullptr && graph.direct_out_keys.contains(*key));
    // A track's nodes share its strip: its parameters, sends and folder are the home's.
    const std::uint64_t home = graph.strip_home(node);
    std::uint32_t path_latency = 0;
    if (const std::uint8_t* folder = lookup(graph.node_folders, home);
        !direct_out && folder != nullptr && *folder < folder_count) {
      path_latency = paths.latency[*folder];
    }
    output_latency[at] = path_latency;
    plan.max_latency_ = std::max(plan.max_latency_, saturating_add(latency, path_latency));

    if (const std::vector<SendEntry>* sends = lookup(graph.sends, home)) {
      entry.sends = exact_copy(*sends);
    }
    const NodeParams* params = lookup(graph.params, home);
    if (params != nullptr) entry.params = *params;

    const std::uint8_t* folder = lookup(graph.node_folders, home);
    if (params != nullptr && params->solo) {
      entry.solo = true;
    } else if (folder != nullptr && *folder < folder_count) {
      entry.solo = paths.soloed[*folder];
    }
    if (folder != nullptr) entry.folder = *folder;

    if (entry.finalizes_owner) {
      if (!owner) fatal("finalized track bus has an owner");
      entry.tap_source_members = exact_copy_or_empty(tap_members, *owner);
      entry.capture_tap_members = exact_copy_or_empty(capture_members, *owner);
    } else if (!owner) {
      entry.tap_source = graph.tap_sources.contains(node);
      entry.capture_tap = graph.capture_taps.contains(node);
    }
    plan.entries_.push_back(std::move(entry));
  }
  std::vector<NodeTable<std::uint32_t>::Entry> node_latency_entries;
  std::vector<NodeTable<std::uint32_t>::Entry> output_latency_entries;
  node_latency_entries.reserve(ids.size());
  output_latency_entries.reserve(ids.size());
  for (std::size_t at = 0; at < ids.size(); ++at) {
    node_latency_entries.emplace_back(ids[at], node_latency[at].value_or(0));
    output_latency_entries.emplace_back(ids[at], output_latency[at]);
  }
  plan.node_latency_ = NodeTable<std::uint32_t>(std::move(node_latency_entries));
  plan.output_latency_ = NodeTable<std::uint32_t>(std::move(output_latency_entries));

  plan.return_latencies_.reserve(graph.return_count());
  for (const EffectChain& chain : graph.return_effect_latencies) {
    plan.return_latencies_.push_back(chain_latency(chain));
    plan.max_return_latency_ = std::max(plan.max_return_latency_, plan.return_latencies_.back());
  }

  plan.folder_order_.reserve(folder_count);
  for (std::size_t i = 0; i < folder_count; ++i)
    plan.folder_order_.push_back(static_cast<std::uint8_t>(i));
  std::stable_sort(plan.folder_order_.begin(), plan.folder_order_.end(),
                   [&](std::uint8_t a, std::uint8_t b) { return paths.depth[a] > paths.depth[b]; });

  plan.any_solo_ = std::any_of(graph.params.begin(), graph.params.end(),
                               [](const auto& entry) { return entry.second.solo; }) ||
                   std::any_of(graph.folder_solo.begin(), graph.folder_solo.end(),
                               [](std::uint8_t flag) { return flag != 0; });

  plan.params_ = sorted_table(graph.params);
  plan.sends_ = sorted_table(graph.sends);
  plan.node_folders_ = sorted_table(graph.node_folders);
  plan.folder_routes_ = exact_copy(graph.folder_routes);
  plan.generation_ = graph.generation;
  return plan;
}

std::uint32_t RenderPlan::compensation_delay(std::uint64_t node) const noexcept {
  if (max_latency_ == 0) return 0;
  const std::uint32_t* latency = node_latency_.find(node);
  const std::uint32_t* path = output_latency_.find(node);
  const std::uint32_t arrival =
      saturating_add(latency != nullptr ? *latency : 0u, path != nullptr ? *path : 0u);
  return saturating_sub(max_latency_, arrival);
}

}  // namespace daw::audio_graph

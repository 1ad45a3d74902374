/*
 * Keeps the editable description of the mix: which nodes are live, the route and input key each
 * node names, and each node's sends, parameters, folder, taps and effect latency chain, plus a
 * latency chain per return and folder bus slot. Nodes attached to a key share one strip.
 * strip_home maps such a node through node_keys and key_nodes to the id registered for its key, so
 * sends, parameters and folder are stored once under that id. Routes name nodes by key, and
 * resolve_route_key and dependency_of turn a key back into a live id. RenderPlan::build reads
 * these tables to compute the processing order and latencies.
 */
#include "daw/audio_graph/render_graph.h"

#include <algorithm>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

namespace daw::audio_graph {
namespace {

// Bus indices travel as 8-bit values (send targets, folder assignments, parent folders).
constexpr std::size_t kMaxBusSlots = 256;

// Appends a pointer to each value in the map, which stays valid while that entry stays in the map.
// Only the newly appended block is sorted by node id, so entries already in `out` keep their
// place.
template <typename Map>
void append_sorted_entries(const Map& map, std::vector<RouteEntry>& out) {
  const std::size_t first = out.size();
  for (const auto& [node, route] : map)
    out.push_back(RouteEntry{node, &route});
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const RouteEntry& a, const RouteEntry& b) { return a.node < b.node; });
}

// The effect chain an id names, dispatched on its family, for a const or a mutable graph; null
// for a bus slot the graph does not have and an ordinary node without a chain.
template <typename Graph>
auto chain_of(Graph& graph, std::uint64_t node) -> decltype(&graph.master_effect_latencies) {
  // decltype on the master chain makes the return type follow the graph's constness: a const graph
  // gives a const pointer, a mutable one an editable pointer.
  const FixedNodeRef fixed = classify_node_id(node);
  switch (fixed.family) {
    case NodeFamily::kMaster:
      return &graph.master_effect_latencies;
    case NodeFamily::kReturnBus:
      // Bus ids carry an index that may exceed the slots sized at construction, so each index is
      // checked against the count before it is used.
      return fixed.index < graph.return_count() ? &graph.return_effect_latencies[fixed.index]
                                                : nullptr;
    case NodeFamily::kFolderBus:
      return fixed.index < graph.folder_count() ? &graph.folder_effect_latencies[fixed.index]
                                                : nullptr;
    case NodeFamily::kOrdinary:
      break;
  }
  const auto chain = graph.effect_latencies.find(node);
  return chain != graph.effect_latencies.end() ? &chain->second : nullptr;
}

}  // namespace

// Sums the latencies of the effects that are not bypassed, saturating at the 32-bit maximum. For
// example, {64, active}, {128, bypassed}, {32, active} gives 96, and an empty chain gives 0.
std::uint32_t chain_latency(std::span<const EffectLatency> chain) noexcept {
  std::uint32_t total = 0;
  for (const EffectLatency& effect : chain) {
    if (!effect.bypassed) total = saturating_add(total, effect.latency);
  }
  return total;
}

// Each new send takes the trim of the first old send with the same target. New sends with no match
// keep their own trim, and gain is never carried over.
void carry_send_trims(std::span<const SendEntry> old_sends, std::span<SendEntry> new_sends) {
  for (SendEntry& send : new_sends) {
    const auto match = std::find_if(old_sends.begin(), old_sends.end(), [&](const SendEntry& old) {
      return old.target == send.target;
    });
    if (match != old_sends.end()) send.trim = match->trim;
  }
}

// 256 slots are allowed, because 8-bit indices 0..255 cover them. A larger count is fatal rather
// than truncated.
RenderGraph::RenderGraph(std::size_t return_count, std::size_t folder_count)
    : return_effect_latencies(return_count),
      folder_effect_latencies(folder_count),
      folder_solo(folder_count, 0),
      folder_routes(folder_count) {
  if (return_count > kMaxBusSlots || folder_count > kMaxBusSlots)
    fatal("render graph bus count above 256");
}

// Replaces any existing node record. try_emplace leaves an existing effect chain in place, so a
// node that is added again keeps its effects.
void RenderGraph::add_source_node(std::uint64_t node, std::uint32_t source_latency, bool linked) {
  nodes.insert_or_assign(node, GraphNode{source_latency, linked});
  effect_latencies.try_emplace(node);
}

void RenderGraph::erase_key_links_to(std::uint64_t node) {
  std::erase_if(key_links, [node](const auto& entry) { return entry.second == node; });
}

// Leaves the node's effect chain and any key registered to this id in place, so a node that comes
// back finds its chain. Use remove_node_entirely to drop those too.
void RenderGraph::remove_node(std::uint64_t node) {
  nodes.erase(node);
  node_keys.erase(node);
  sends.erase(node);
  routes.erase(node);
  inputs.erase(node);
  tap_sources.erase(node);
  capture_taps.erase(node);
  node_folders.erase(node);
  params.erase(node);
  erase_key_links_to(node);
}

void RenderGraph::remove_node_entirely(std::uint64_t node) {
  remove_node(node);
  effect_latencies.erase(node);
  std::erase_if(key_nodes, [node](const auto& entry) { return entry.second == node; });
}

// Replaces the id for a key that was already registered. The previous id keeps its chain entry.
void RenderGraph::register_name(std::string_view key, std::uint64_t id) {
  key_nodes.insert_or_assign(std::string(key), id);
  effect_latencies.try_emplace(id);
}

void RenderGraph::attach_to_key(std::uint64_t node, std::string_view key, std::uint64_t key_id) {
  register_name(key, key_id);
  node_keys.insert_or_assign(node, std::string(key));
}

void RenderGraph::detach_from_key(std::uint64_t node) {
  node_keys.erase(node);
}

// For example, a tap added under key_id while only the linked instrument node exists moves to
// `node`. If key_id is itself live, or was never tapped, tap_sources is unchanged.
void RenderGraph::link_key(std::string_view key, std::uint64_t key_id, std::uint64_t node) {
  key_nodes.insert_or_assign(std::string(key), key_id);
  // An output tap registered for the key before its instrument existed now reads the
  // instrument node, unless the key's own node is live.
  if (!nodes.contains(key_id) && tap_sources.erase(key_id) != 0) tap_sources.insert(node);
  node_keys.insert_or_assign(node, std::string(key));
  key_links.insert_or_assign(std::string(key), node);
}

// A linked node has no owner. Otherwise the owner is the id registered for the node's key, and an
// unattached node or an unregistered key gives nullopt.
std::optional<std::uint64_t> RenderGraph::owner_of(std::uint64_t node) const {
  if (const auto found = nodes.find(node); found != nodes.end() && found->second.linked)
    return std::nullopt;
  const auto key = node_keys.find(node);
  if (key == node_keys.end()) return std::nullopt;
  const auto owner = key_nodes.find(key->second);
  if (owner == key_nodes.end()) return std::nullopt;
  return owner->second;
}

// Falls back to the node itself when it has no key or its key has no registered id, so per-strip
// data is then stored under the node's own id.
std::uint64_t RenderGraph::strip_home(std::uint64_t node) const {
  const auto key = node_keys.find(node);
  if (key == node_keys.end()) return node;
  const auto home = key_nodes.find(key->second);
  return home == key_nodes.end() ? node : home->second;
}

// The registered id wins even when that node is not live. The link is consulted only when the key
// was never registered.
std::optional<std::uint64_t> RenderGraph::find_node_by_name(std::string_view key) const {
  if (const auto found = key_nodes.find(key); found != key_nodes.end()) return found->second;
  return linked_node_of_key(key);
}

std::optional<std::uint64_t> RenderGraph::linked_node_of_key(std::string_view key) const {
  if (const auto found = key_links.find(key); found != key_links.end()) return found->second;
  return std::nullopt;
}

// A registered id counts only while live. Otherwise the linked node is returned with its liveness,
// so a registered but dead key with no link resolves to nothing.
std::optional<ResolvedRouteKey> RenderGraph::resolve_route_key(std::string_view key) const {
  if (const auto found = key_nodes.find(key);
      found != key_nodes.end() && nodes.contains(found->second)) {
    return ResolvedRouteKey{found->second, true};
  }
  if (const auto linked = linked_node_of_key(key))
    return ResolvedRouteKey{*linked, nodes.contains(*linked)};
  return std::nullopt;
}

void RenderGraph::set_route(std::uint64_t node, std::optional<NodeRoute> route,
                            RouteSourceChange change) {
  // The chain entry is created even when the route is being removed, so the node's chain survives
  // later route changes.
  effect_latencies.try_emplace(node);
  if (!route) {
    // Without a route the node is gone from the mix, whatever the command says of its source.
    // Its folder stays: a track's input node holds its track's, which outlives the input.
    routes.erase(node);
    nodes.erase(node);
    node_keys.erase(node);
    erase_key_links_to(node);
    return;
  }
  routes.insert_or_assign(node, std::move(*route));
  // kKeep leaves the live state as it was. kRegister makes the node live with the given latency as
  // an unlinked node, and kUnregister takes it out of the mix while its route stays.
  switch (change.kind) {
    case RouteSourceChange::Kind::kKeep:
      break;
    case RouteSourceChange::Kind::kRegister:
      nodes.insert_or_assign(node, GraphNode{change.latency, false});
      break;
    case RouteSourceChange::Kind::kUnregister:
      nodes.erase(node);
      break;
  }
}

void RenderGraph::set_input(std::uint64_t node, std::optional<NodeRoute> route) {
  if (route) {
    inputs.insert_or_assign(node, std::move(*route));
  } else {
    inputs.erase(node);
  }
}

// Routes come first and inputs second, each block ascending by node. A node with both a route and
// an input appears twice.
std::vector<RouteEntry> RenderGraph::route_entries() const {
  std::vector<RouteEntry> entries;
  entries.reserve(routes.size() + inputs.size());
  append_sorted_entries(routes, entries);
  append_sorted_entries(inputs, entries);
  return entries;
}

std::optional<std::uint64_t> RenderGraph::dependency_of(std::uint64_t node) const {
  // The route wins over the input even when it names nothing.
  const NodeRoute* route = nullptr;
  if (const auto found = routes.find(node); found != routes.end()) {
    route = &found->second;
  } else if (const auto input = inputs.find(node); input != inputs.end()) {
    route = &input->second;
  }
  // An unnamed route, an unknown key or a key whose node is not live all give no dependency.
  if (route == nullptr || !route->is_named()) return std::nullopt;
  const auto resolved = resolve_route_key(route->key);
  if (!resolved || !resolved->live) return std::nullopt;
  return resolved->id;
}

// Sends are stored per strip, so any node of a track edits the same list. An empty list removes
// the strip's sends, and the old trims are lost.
void RenderGraph::set_sends(std::uint64_t node, std::vector<SendEntry> new_sends) {
  const std::uint64_t home = strip_home(node);
  if (new_sends.empty()) {
    sends.erase(home);
    return;
  }
  if (const auto old = sends.find(home); old != sends.end())
    carry_send_trims(old->second, new_sends);
  sends.insert_or_assign(home, std::move(new_sends));
}

// Every send on the strip with this target is updated. A strip with no sends ignores the call.
void RenderGraph::set_send_field(std::uint64_t node, std::uint8_t target, float SendEntry::*field,
                                 float value) {
  const float settled = value > 0.0f ? value : 0.0f;  // written so that NaN also gives 0
  const auto found = sends.find(strip_home(node));
  if (found == sends.end()) return;
  for (SendEntry& send : found->second) {
    if (send.target == target) send.*field = settled;
  }
}

void RenderGraph::set_send_gain(std::uint64_t node, std::uint8_t target, float gain) {
  set_send_field(node, target, &SendEntry::gain, gain);
}

void RenderGraph::set_send_trim(std::uint64_t node, std::uint8_t target, float trim) {
  set_send_field(node, target, &SendEntry::trim, trim);
}

NodeParams RenderGraph::node_params(std::uint64_t node) const {
  if (const auto found = params.find(strip_home(node)); found != params.end()) return found->second;
  NodeParams defaults;
  // The default is stamped with the current generation truncated to 32 bits.
  defaults.generation = static_cast<std::uint32_t>(generation);
  return defaults;
}

void RenderGraph::set_node_params(std::uint64_t node, const NodeParams& node_params) {
  const std::uint64_t home = strip_home(node);
  NodeParams stored = node_params;
  const auto found = params.find(home);
  // An existing entry keeps the generation it was stamped with, while stamp_node_params below
  // always takes the current one.
  stored.generation =
      found != params.end() ? found->second.generation : static_cast<std::uint32_t>(generation);
  params.insert_or_assign(home, stored);
}

void RenderGraph::stamp_node_params(std::uint64_t node, const NodeParams& node_params) {
  NodeParams stored = node_params;
  stored.generation = static_cast<std::uint32_t>(generation);
  params.insert_or_assign(strip_home(node), stored);
}

// A wrap goes to 1, so an advanced generation is never 0.
void RenderGraph::advance_generation() {
  ++generation;
  if (generation == 0) generation = 1;
}

void RenderGraph::set_node_folder(std::uint64_t node, bool enabled, std::uint8_t folder) {
  const std::uint64_t home = strip_home(node);
  // An out-of-range folder index clears the assignment instead of storing an index that has no
  // slot.
  if (enabled && folder < folder_count()) {
    node_folders.insert_or_assign(home, folder);
  } else {
    node_folders.erase(home);
  }
}

// Returns false only for a missing folder or a refused parent. A request that cannot link is still
// stored, disabled, and returns true.
bool RenderGraph::set_folder_route(std::uint8_t folder, bool enabled, std::uint8_t parent) {
  const std::size_t count = folder_count();
  if (folder >= count) return false;
  // Only an existing folder other than this one can be a parent; any other request is kept as
  // a disabled route that remembers the parent it named.
  const bool link = enabled && parent < count && parent != folder;
  if (link) {
    // Refuse a parent whose chain leads back here, or that does not end within `count` hops
    // (a cycle the table should never hold).
    std::uint8_t at = parent;
    // For example, with 3 folders, setting 0 → 1 where 1 → 2 is enabled and 2 has no route walks
    // 1, then 2, and stops, so the link is stored. If 2 → 0 were enabled, the walk would reach 0
    // and refuse the link.
    for (std::size_t hops = 0;; ++hops) {
      if (at == folder) return false;
      const FolderRoute& route = folder_routes[at];
      if (!route.enabled || route.parent >= count) break;
      if (hops == count) return false;
      at = route.parent;
    }
  }
  folder_routes[folder] = FolderRoute{link, parent};
  return true;
}

// Returns true when the node was already a tap source, that is, when the insert added nothing.
bool RenderGraph::add_tap_source(std::uint64_t node) {
  return !tap_sources.insert(node).second;
}

bool RenderGraph::remove_tap_source(std::uint64_t node) {
  return tap_sources.erase(node) != 0;
}

// Returns true when the node was already a capture tap.
bool RenderGraph::add_capture_tap(std::uint64_t node) {
  return !capture_taps.insert(node).second;
}

bool RenderGraph::remove_capture_tap(std::uint64_t node) {
  return capture_taps.erase(node) != 0;
}

// Both sets are replaced as a whole. Nothing from the previous sets is kept.
void RenderGraph::set_direct_out_sets(KeySet keys, std::unordered_set<std::uint64_t> node_ids) {
  direct_out_keys = std::move(keys);
  direct_out_nodes = std::move(node_ids);
}

EffectChain* RenderGraph::editable_chain(std::uint64_t node) {
  // A linked node's chain is never edited piece by piece, only replaced whole.
  if (!is_fixed_node_id(node)) {
    if (const auto found = nodes.find(node); found != nodes.end() && found->second.linked)
      return nullptr;
  }
  return chain_of(*this, node);
}

const EffectChain* RenderGraph::effect_latencies_of(std::uint64_t node) const {
  return chain_of(*this, node);
}

bool RenderGraph::push_effect_latency(std::uint64_t node, std::uint32_t latency) {
  EffectChain* chain = editable_chain(node);
  if (chain == nullptr) return false;
  chain->push_back(EffectLatency{latency, false});
  return true;
}

bool RenderGraph::remove_effect_latency(std::uint64_t node, std::size_t index) {
  EffectChain* chain = editable_chain(node);
  if (chain == nullptr || index >= chain->size()) return false;
  chain->erase(chain->begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool RenderGraph::set_effect_bypassed(std::uint64_t node, std::size_t index, bool bypassed) {
  EffectChain* chain = editable_chain(node);
  if (chain == nullptr || index >= chain->size()) return false;
  (*chain)[index].bypassed = bypassed;
  return true;
}

// An ordinary id gets its chain created or replaced whether or not the node is live or linked.
// This is the only way a linked node's chain changes.
bool RenderGraph::set_effect_latencies(std::uint64_t node, EffectChain chain) {
  if (classify_node_id(node).family == NodeFamily::kOrdinary) {
    effect_latencies.insert_or_assign(node, std::move(chain));
    return true;
  }
  // A bus slot the graph does not have refuses the chain.
  EffectChain* bus = editable_chain(node);
  if (bus == nullptr) return false;
  *bus = std::move(chain);
  return true;
}

}  // namespace daw::audio_graph

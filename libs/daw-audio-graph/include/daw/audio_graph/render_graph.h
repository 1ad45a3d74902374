#pragma once

// The compile-side model of the live mixer's routing, addressed by runtime node id: which
// nodes have a source and how much latency it adds, which track each node belongs to, where
// nodes take their input from, sends, fader parameters, folder-bus assignment, the effect
// chains of every node and fixed bus (latency and bypass only) and which nodes are tapped.
//
// The graph holds no audio. The render-plan compiler owns one under its lock, applies each
// audio command to a copy and compiles the copy into a RenderPlan when it changed; offline
// mixdown builds its own. It never reaches the audio thread. It is a plain value: every table
// is owned and deep-copyable, and nothing depends on the iteration order of its hash tables
// (the plan builder sorts what it collects).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/text_hash.h"

namespace daw::audio_graph {

struct GraphNode {
  // Frames the node's source adds (512 for a hardware input, 0 for most sources).
  std::uint32_t source_latency = 0;
  // Registered through an instrument node's key link: such a node has no owner, its effect
  // chain cannot be edited through the graph and the plan never runs an own chain for it.
  bool linked = false;

  bool operator==(const GraphNode&) const = default;
};

// One plug-in of an effect chain, as far as delay compensation cares.
struct EffectLatency {
  std::uint32_t latency = 0;  // reported by the plug-in when it was inserted
  bool bypassed = false;

  bool operator==(const EffectLatency&) const = default;
};

// A folder bus's parent folder. A disabled route keeps the last parent it was given.
struct FolderRoute {
  bool enabled = false;
  std::uint8_t parent = 0;

  bool operator==(const FolderRoute&) const = default;
};

// Where a node takes its input from. Only named routes take part in ordering and latency.
struct NodeRoute {
  enum class Kind : std::uint8_t { kUnnamed, kNamed };

  Kind kind = Kind::kUnnamed;
  std::string key;  // the source key of a named route; empty otherwise

  static NodeRoute unnamed() { return {}; }
  static NodeRoute named(std::string source_key) { return {Kind::kNamed, std::move(source_key)}; }
  bool is_named() const { return kind == Kind::kNamed; }

  bool operator==(const NodeRoute&) const = default;
};

struct SendEntry {
  float gain = 1.0f;        // linear
  float trim = 1.0f;        // linear; the mixer sends gain × trim and skips amounts not above 0
  std::uint8_t target = 0;  // return bus index
  bool post_fader = false;

  bool operator==(const SendEntry&) const = default;
};

struct NodeParams {
  // The graph generation of the last stamp, its low 32 bits: a strip only tells a plan's
  // values from the next plan's.
  std::uint32_t generation = 0;
  float gain = 1.0f;  // linear
  float pan = 0.0f;   // -1..1
  bool mute = false;
  bool solo = false;
  bool fixed = false;  // the node is a master, return or folder bus

  bool operator==(const NodeParams&) const = default;
};
// The render plan looks every strip's entry up in each block.
static_assert(sizeof(NodeParams) == 16);

// What set_route does to the node's source registration besides storing the route.
struct RouteSourceChange {
  enum class Kind : std::uint8_t { kKeep, kRegister, kUnregister };

  Kind kind = Kind::kKeep;
  std::uint32_t latency = 0;  // the registered source's latency (kRegister only)

  static RouteSourceChange keep() { return {}; }
  static RouteSourceChange register_source(std::uint32_t source_latency) {
    return {Kind::kRegister, source_latency};
  }
  static RouteSourceChange unregister() { return {Kind::kUnregister, 0}; }
};

// A route key resolved to a node id; live when the id is one of the graph's nodes.
struct ResolvedRouteKey {
  std::uint64_t id = 0;
  bool live = false;

  bool operator==(const ResolvedRouteKey&) const = default;
};

// One (node, route) pair of route_entries(). The pointer stays valid until the graph changes.
struct RouteEntry {
  std::uint64_t node = 0;
  const NodeRoute* route = nullptr;
};

template <typename T>
using KeyTable = TextMap<T>;
using KeySet = TextSet;
using EffectChain = std::vector<EffectLatency>;

// Sum of the latencies of the chain's active plug-ins, saturating at 2^32 - 1.
std::uint32_t chain_latency(std::span<const EffectLatency> chain) noexcept;

// For each send of `new_sends`, takes the trim of the first send of `old_sends` with the same
// target; sends without a match keep their own.
void carry_send_trims(std::span<const SendEntry> old_sends, std::span<SendEntry> new_sends);

// The fields are public because the graph is a plain value that the compiler copies and the
// plan builder reads whole. Callers keep two invariants: `folder_routes` has no cycle and no
// enabled self-route (set_folder_route never stores either), and each `folder_solo` flag
// mirrors the solo of the parameters last stamped for that folder bus.
class RenderGraph {
 public:
  // One effect chain, solo flag and (disabled) folder route per bus slot; generation 0. Bus
  // indices are 8-bit, so each count must be at most 256.
  explicit RenderGraph(std::size_t return_count = kFixedBusSlots,
                       std::size_t folder_count = kFixedBusSlots);

  std::size_t return_count() const { return return_effect_latencies.size(); }
  std::size_t folder_count() const { return folder_routes.size(); }

  // Node registration.
  void add_source_node(std::uint64_t node, std::uint32_t source_latency, bool linked);
  bool contains(std::uint64_t node) const { return nodes.contains(node); }
  // Forgets the node everywhere except its effect chain and the keys registered to its id.
  void remove_node(std::uint64_t node);
  void remove_node_entirely(std::uint64_t node);

  // Keys and owners.
  void register_name(std::string_view key, std::uint64_t id);
  void attach_to_key(std::uint64_t node, std::string_view key, std::uint64_t key_id);
  void detach_from_key(std::uint64_t node);
  void link_key(std::string_view key, std::uint64_t key_id, std::uint64_t node);
  std::optional<std::uint64_t> owner_of(std::uint64_t node) const;
  // The node whose entries hold `node`'s strip (parameters, sends, folder): the track its key
  // names (attached or linked alike), else the node itself.
  std::uint64_t strip_home(std::uint64_t node) const;
  std::optional<std::uint64_t> find_node_by_name(std::string_view key) const;
  std::optional<std::uint64_t> linked_node_of_key(std::string_view key) const;
  std::optional<ResolvedRouteKey> resolve_route_key(std::string_view key) const;

  // Routes and inputs. A missing route removes the entry, the node's source and its link to
  // its key; what the node's strip home holds (parameters, sends, folder) stays, so a track
  // keeps its place while its input comes and goes.
  void set_route(std::uint64_t node, std::optional<NodeRoute> route, RouteSourceChange change);
  void set_input(std::uint64_t node, std::optional<NodeRoute> route);
  // Every (node, route) pair of `routes`, then of `inputs`, each part in ascending node order.
  std::vector<RouteEntry> route_entries() const;
  // The live node that the node's route (else its input) names, if any.
  std::optional<std::uint64_t> dependency_of(std::uint64_t node) const;

  // Sends, parameters and folders are kept once per strip home, whichever node of the track
  // names them. An empty send list removes the home's sends.
  void set_sends(std::uint64_t node, std::vector<SendEntry> new_sends);
  void set_send_gain(std::uint64_t node, std::uint8_t target, float gain);
  void set_send_trim(std::uint64_t node, std::uint8_t target, float trim);

  // Parameters.
  NodeParams node_params(std::uint64_t node) const;
  // Keeps the stored generations (the current one for a new entry).
  void set_node_params(std::uint64_t node, const NodeParams& node_params);
  // Stores the parameters under the current generation.
  void stamp_node_params(std::uint64_t node, const NodeParams& node_params);
  // Advances `generation` by one, skipping 0 on wrap.
  void advance_generation();

  // Folders.
  void set_node_folder(std::uint64_t node, bool enabled, std::uint8_t folder);
  // Sets a folder's parent, refusing cycles. False, with nothing changed, for a folder out of
  // range, and for an enabled route to another existing folder whose enabled parent chain
  // leads back to the folder or does not end within folder_count() hops; otherwise that route
  // is stored enabled. Every other request (disabled, to itself, to a missing parent) stores
  // {disabled, parent} and answers true.
  bool set_folder_route(std::uint8_t folder, bool enabled, std::uint8_t parent);

  // Taps. An insertion answers whether the id was present already, a removal whether it was.
  bool add_tap_source(std::uint64_t node);
  bool remove_tap_source(std::uint64_t node);
  bool add_capture_tap(std::uint64_t node);
  bool remove_capture_tap(std::uint64_t node);
  void set_direct_out_sets(KeySet keys, std::unordered_set<std::uint64_t> node_ids);

  // Effect chains, dispatched on the id family (master, return bus, folder bus, ordinary).
  // The editing operations answer false and change nothing for a bus slot out of range, an
  // index out of range, an ordinary node without a chain and a linked node.
  bool push_effect_latency(std::uint64_t node, std::uint32_t latency);
  bool remove_effect_latency(std::uint64_t node, std::size_t index);
  bool set_effect_bypassed(std::uint64_t node, std::size_t index, bool bypassed);
  // Replaces a whole chain; an ordinary node's chain is set even when it is linked.
  bool set_effect_latencies(std::uint64_t node, EffectChain chain);
  // The node's chain, or null when it has none.
  const EffectChain* effect_latencies_of(std::uint64_t node) const;

  EffectChain master_effect_latencies;
  std::vector<EffectChain> return_effect_latencies;
  std::vector<EffectChain> folder_effect_latencies;
  std::vector<std::uint8_t> folder_solo;
  std::vector<FolderRoute> folder_routes;
  std::unordered_map<std::uint64_t, GraphNode> nodes;
  std::unordered_map<std::uint64_t, EffectChain> effect_latencies;
  std::unordered_map<std::uint64_t, std::string> node_keys;
  KeyTable<std::uint64_t> key_nodes;
  KeyTable<std::uint64_t> key_links;
  std::unordered_map<std::uint64_t, NodeRoute> routes;
  std::unordered_map<std::uint64_t, NodeRoute> inputs;
  std::unordered_map<std::uint64_t, std::vector<SendEntry>> sends;
  std::unordered_map<std::uint64_t, NodeParams> params;
  std::unordered_set<std::uint64_t> tap_sources;
  std::unordered_set<std::uint64_t> capture_taps;
  std::unordered_map<std::uint64_t, std::uint8_t> node_folders;
  KeySet direct_out_keys;
  std::unordered_set<std::uint64_t> direct_out_nodes;
  std::uint64_t generation = 0;

 private:
  // The chain an editing operation may change, or null when it must refuse.
  EffectChain* editable_chain(std::uint64_t node);
  // Sets `field` of every send to `target` of the node and of its owner: the value when it is
  // above 0, else 0 (NaN included).
  void set_send_field(std::uint64_t node, std::uint8_t target, float SendEntry::*field,
                      float value);
  void erase_key_links_to(std::uint64_t node);
};

}  // namespace daw::audio_graph

#pragma once

// The immutable, ordered description of one mixer configuration that the audio thread walks
// every block: which nodes render in which order, which node finalizes which track bus, each
// node's parameters, sends, folder bus, solo state and tap duties, and the latencies that
// plug-in delay compensation needs.
//
// A plan is compiled from a RenderGraph off the audio thread and then only read. It holds no
// pointer into the graph: every list is its own vector, sized exactly, and the keyed tables
// are vectors sorted by node id, searched without allocating.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "daw/audio_graph/render_graph.h"

namespace daw::audio_graph {

// A read-only table keyed by node id: a vector sorted by id with unique ids.
template <typename T>
class NodeTable {
 public:
  using Entry = std::pair<std::uint64_t, T>;

  NodeTable() = default;
  // Takes the entries in any order; ids must be unique.
  explicit NodeTable(std::vector<Entry> entries) : entries_(std::move(entries)) {
    const auto by_id = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_id))
      std::sort(entries_.begin(), entries_.end(), by_id);
  }

  // The value stored for the id, or null.
  const T* find(std::uint64_t id) const noexcept {
    const auto found =
        std::lower_bound(entries_.begin(), entries_.end(), id,
                         [](const Entry& entry, std::uint64_t key) { return entry.first < key; });
    return found != entries_.end() && found->first == id ? &found->second : nullptr;
  }
  bool contains(std::uint64_t id) const noexcept { return find(id) != nullptr; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::span<const Entry> entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  bool operator==(const NodeTable&) const = default;

 private:
  std::vector<Entry> entries_;
};

// One node of the plan, in the order the mixer renders them.
struct PlanEntry {
  std::uint64_t node = 0;
  std::optional<std::uint64_t> owner;
  // The owner's parameters when it has an entry, else the node's own.
  std::optional<NodeParams> params;
  // On the entry that finalizes a track bus: the tapped nodes attached to that track,
  // ascending. Empty everywhere else.
  std::vector<std::uint64_t> tap_source_members;
  std::vector<std::uint64_t> capture_tap_members;
  // The owner's sends when it has any entry, else the node's.
  std::vector<SendEntry> sends;
  // The owner's folder bus when it has one, else the node's.
  std::optional<std::uint8_t> folder;
  // The node runs its own effect chain (unlinked, not its own owner, non-empty chain).
  bool own_chain = false;
  // The last node of its owner in plan order: the owner's track bus is finished after it.
  bool finalizes_owner = false;
  // Owner-less nodes only; tapped nodes of a track are listed on the finalizing entry.
  bool tap_source = false;
  bool capture_tap = false;
  // The node or its owner is soloed, or a soloed folder bus lies on its folder chain.
  bool solo = false;

  bool operator==(const PlanEntry&) const = default;
};

class RenderPlan {
 public:
  // Compiles the graph. Never fails; stops the program only on a broken invariant.
  static RenderPlan build(const RenderGraph& graph);
  // The plan a new mixer starts with: no entries, `return_count` return latencies of 0.
  static RenderPlan empty(std::size_t return_count);
  // `sorted_ids` (the graph's node ids, ascending) in depth-first post-order, so that each node
  // follows the live node it takes its input from; a dependency missing from the list is not
  // followed. A route cycle raises nothing: the visit that meets a node still being visited
  // returns.
  static std::vector<std::uint64_t> order_nodes(std::span<const std::uint64_t> sorted_ids,
                                                const RenderGraph& graph);

  std::span<const PlanEntry> entries() const noexcept { return entries_; }
  const NodeTable<std::uint32_t>& node_latency() const noexcept { return node_latency_; }
  const NodeTable<std::uint32_t>& output_latency() const noexcept { return output_latency_; }
  std::span<const std::uint32_t> return_latencies() const noexcept { return return_latencies_; }
  const NodeTable<NodeParams>& params() const noexcept { return params_; }
  const NodeTable<std::vector<SendEntry>>& sends() const noexcept { return sends_; }
  const NodeTable<std::uint8_t>& node_folders() const noexcept { return node_folders_; }
  std::span<const FolderRoute> folder_routes() const noexcept { return folder_routes_; }
  // Every folder index once: deeper folders first, so children mix before their parents.
  std::span<const std::uint8_t> folder_order() const noexcept { return folder_order_; }
  std::uint64_t generation() const noexcept { return generation_; }
  // The largest node_latency + output_latency (saturating); 0 without nodes.
  std::uint32_t max_latency() const noexcept { return max_latency_; }
  std::uint32_t max_return_latency() const noexcept { return max_return_latency_; }
  bool any_solo() const noexcept { return any_solo_; }

  // Frames by which the node's output is delayed so that every path arrives together:
  // max_latency - (node_latency + output_latency), missing values counting 0, never below 0.
  std::uint32_t compensation_delay(std::uint64_t node) const noexcept;

  bool operator==(const RenderPlan&) const = default;

 private:
  RenderPlan() = default;

  std::vector<PlanEntry> entries_;
  NodeTable<std::uint32_t> node_latency_;
  NodeTable<std::uint32_t> output_latency_;
  std::vector<std::uint32_t> return_latencies_;
  NodeTable<NodeParams> params_;
  NodeTable<std::vector<SendEntry>> sends_;
  NodeTable<std::uint8_t> node_folders_;
  std::vector<FolderRoute> folder_routes_;
  std::vector<std::uint8_t> folder_order_;
  std::uint64_t generation_ = 0;
  std::uint32_t max_latency_ = 0;
  std::uint32_t max_return_latency_ = 0;
  bool any_solo_ = false;
};

}  // namespace daw::audio_graph

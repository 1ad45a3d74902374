#pragma once

// The control side's model of the mixer's graph. The mixer lives on the audio thread and may
// not allocate, so whole-graph decisions (order, solo audibility, compensation, tap placement)
// are made here, on a render graph that mirrors every structural change the audio commands
// make, and travel to the mixer as a ready plan or tap layout. A plain value: a copy is
// complete and independent, so each command is tried on a copy that is kept only when the
// command was accepted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/audio_graph/render_graph.h"
#include "daw/audio_graph/render_plan.h"
#include "daw/mixer/mixer_parts.h"
#include "daw/mixer/output_tables.h"
#include "daw/mixer/tap_layout.h"

namespace daw::mixer {

class Mixer;

struct PrunedTaps {
  std::size_t track_taps = 0;
  std::size_t return_taps = 0;
  bool operator==(const PrunedTaps&) const = default;
};

class RenderPlanCompiler {
 public:
  static constexpr std::size_t kPruneTrackTapsAtOnce = 64;
  static constexpr std::size_t kPruneReturnTapsAtOnce = 16;

  // An empty graph of 16 return and 16 folder buses with the metronome node (id 0).
  explicit RenderPlanCompiler(KeyHasher key_hasher);
  // The graph of a whole mixer's configuration, with the taps of its installed layout (a
  // mixer handed over whole replaces the compile side too).
  static RenderPlanCompiler from_mixer(const Mixer& mixer);

  std::unique_ptr<audio_graph::RenderPlan> build_plan() const;
  // Advances the layout counter: the layout carries the next generation.
  std::unique_ptr<TapLayout> build_tap_layout();
  void bump_generation() { graph_.advance_generation(); }

  audio_graph::NodeParams node_params(std::uint64_t node) const { return graph_.node_params(node); }
  // The node a key names in the graph, else the key's hashed id.
  std::uint64_t find_node_by_name(std::string_view key) const;
  // Stores the values, keeping the node's stamp.
  void apply_params(std::uint64_t node, const audio_graph::NodeParams& params);
  // Stores the values under the current generation; a folder bus also records its solo.
  void apply_params_stamped(std::uint64_t node, const audio_graph::NodeParams& params);

  void add_track_node(std::uint64_t node, std::uint32_t latency, bool instrument);
  void add_named_node(std::uint64_t node, std::string_view key);
  // The track `key`'s strip home: the key's hashed id.
  std::uint64_t track_home(std::string_view key) const { return key_hasher_(key); }
  // Which parts of the track `key`'s strip (`strip_field` bits) no road has written since
  // this compiler's graph was built; a clip registration gives the track those alone.
  std::uint8_t unwritten_strip_fields(std::string_view key) const;
  // Notes parts of the strip of `node`'s home as written.
  void note_strip_written(std::uint64_t node, std::uint8_t fields);
  void remove_link(std::uint64_t node) { graph_.detach_from_key(node); }
  // True when the node was a track tap.
  bool remove_node(std::uint64_t node);
  bool detach_node(std::uint64_t node);
  // True when a tap placed on the key's input node moved to `node` (an instrument taking over).
  bool link_node_key(std::string_view key, std::uint64_t node);

  // False when refused: a slot or index out of range, or an instrument node's chain.
  bool push_effect_latency(std::uint64_t node, std::uint32_t latency) {
    return graph_.push_effect_latency(node, latency);
  }
  bool remove_effect_latency(std::uint64_t node, std::size_t slot) {
    return graph_.remove_effect_latency(node, slot);
  }
  bool set_effect_bypassed(std::uint64_t node, std::size_t slot, bool bypassed) {
    return graph_.set_effect_bypassed(node, slot, bypassed);
  }
  // New slot k is old slot order[k], as the chain itself reorders; false, with nothing
  // changed, for a node without a chain, a length that differs or a repeated or out-of-range
  // entry.
  bool reorder_effect_latencies(std::uint64_t node, std::span<const std::uint8_t> order);

  void set_sends(std::uint64_t node, std::optional<SendList> sends);
  void set_send_level(std::uint64_t node, std::uint8_t target, float level) {
    graph_.set_send_gain(node, target, level);
  }
  void set_send_trim(std::uint64_t node, std::uint8_t target, float trim) {
    graph_.set_send_trim(node, target, trim);
  }
  void set_node_output(std::uint64_t node, std::uint8_t kind, std::uint8_t slot) {
    graph_.set_node_folder(node, (kind & 1) != 0, slot);
  }
  // False when refused (out of range, or closing a cycle); the table then stays as it was.
  bool set_bus_route(std::uint8_t slot, bool enabled, std::uint8_t target) {
    return graph_.set_folder_route(slot, enabled, target);
  }
  void set_node_route(std::uint64_t node, std::optional<NodeRecord> route,
                      audio_graph::RouteSourceChange change);
  void set_node_input(std::uint64_t node, std::optional<NodeRecord> input);

  // True when newly tapped.
  bool add_track_tap(std::uint64_t node);
  bool add_return_tap(std::uint8_t slot);
  // Drops taps that no route or input record reads any more, at most 64 and 16 at once.
  PrunedTaps prune_taps();
  void insert_tap_id(std::uint64_t id) { graph_.add_capture_tap(id); }
  void remove_tap_id(std::uint64_t id) { graph_.remove_capture_tap(id); }

  static GraphTablesSnapshot snapshot_graph_tables(const MixerGraphTables& tables) {
    return mixer::snapshot_graph_tables(tables);
  }
  void install_routed_outputs(const GraphTablesSnapshot& snapshot) {
    graph_.set_direct_out_sets(snapshot.track_names, snapshot.track_nodes);
  }
  // Takes over the taps of a layout installed in a mixer (rebuilding from a mixer).
  void adopt_tap_layout(const TapLayout& layout);

  const audio_graph::RenderGraph& graph() const noexcept { return graph_; }
  const std::set<std::uint64_t>& track_taps() const noexcept { return track_taps_; }
  const std::set<std::uint8_t>& return_taps() const noexcept { return return_taps_; }
  std::uint64_t tap_layout_counter() const noexcept { return layout_builder_.builds(); }

 private:
  bool references_track_tap(std::uint64_t tap) const;
  bool references_return_tap(std::uint8_t slot) const;
  void register_named(const std::optional<NodeRecord>& record);

  audio_graph::RenderGraph graph_;
  KeyHasher key_hasher_;
  std::set<std::uint64_t> track_taps_;
  std::set<std::uint8_t> return_taps_;
  TapLayoutBuilder layout_builder_;
  // Route and input records with their tags, for tap pruning (the graph keeps only whether a
  // record names a node).
  std::unordered_map<std::uint64_t, NodeRecord> routes_;
  std::unordered_map<std::uint64_t, NodeRecord> inputs_;
  // The strip parts written, by strip home.
  std::unordered_map<std::uint64_t, std::uint8_t> written_strips_;
};

}  // namespace daw::mixer

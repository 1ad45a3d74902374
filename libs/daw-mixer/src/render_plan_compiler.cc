/*
 * Keeps an editable render graph and the bookkeeping around it, and compiles them into render
 * plans and tap layouts. Mutators forward to the graph and also record which strip fields were
 * written per strip home, the route and input record of each node, and the track taps (by node)
 * and return taps (by slot). from_mixer seeds all of this from a mixer's config and tap layout.
 * prune_taps drops taps that no stored route or input reads. build_plan and build_tap_layout
 * compile the current state.
 */
#include "daw/mixer/render_plan_compiler.h"

#include <algorithm>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/mixer.h"
#include "daw/mixer/output_taps.h"

namespace daw::mixer {
namespace {

// No record gives no route; a record that names an output gives a route named by its key,
// otherwise an unnamed one.
std::optional<audio_graph::NodeRoute> graph_route_of(const std::optional<NodeRecord>& record) {
  if (!record) return std::nullopt;
  return record->names_output() ? audio_graph::NodeRoute::named(*record->key)
                                : audio_graph::NodeRoute::unnamed();
}

// Tag marking a record that reads a return bus; references_return_tap matches it against the key's
// trailing index.
constexpr std::uint64_t kReturnOutputTag = 3;

}  // namespace

RenderPlanCompiler::RenderPlanCompiler(KeyHasher key_hasher)
    : graph_(audio_graph::kFixedBusSlots, audio_graph::kFixedBusSlots), key_hasher_(key_hasher) {
  graph_.add_source_node(audio_graph::kMetronomeNodeId, 0, false);
}

RenderPlanCompiler RenderPlanCompiler::from_mixer(const Mixer& mixer) {
  RenderPlanCompiler compiler(mixer.key_hasher());
  // Replaces the constructor's graph, metronome included, with one built from the mixer; tap
  // adoption follows because it adds tap sources to this graph.
  compiler.graph_ = from_mixer_config(mixer);
  compiler.adopt_tap_layout(mixer.tap_layout());
  // A strip the mixer holds values of was given them by a road (a carried strip, a seed).
  for (const auto& [node, params] : compiler.graph_.params) {
    compiler.note_strip_written(
        node, strip_field::kVolume | strip_field::kPan | strip_field::kMute | strip_field::kSolo);
  }
  // Nodes with sends get kSends and nodes in folders get kOutput; note_strip_written ignores fixed
  // ids.
  for (const auto& [node, sends] : compiler.graph_.sends) {
    compiler.note_strip_written(node, strip_field::kSends);
  }
  for (const auto& [node, folder] : compiler.graph_.node_folders) {
    compiler.note_strip_written(node, strip_field::kOutput);
  }
  return compiler;
}

bool RenderPlanCompiler::reorder_effect_latencies(std::uint64_t node,
                                                  std::span<const std::uint8_t> order) {
  const audio_graph::EffectChain* chain = graph_.effect_latencies_of(node);
  // Fails without changing anything when the node has no chain or the order's length differs.
  if (chain == nullptr || order.size() != chain->size()) return false;
  std::vector<bool> seen(order.size(), false);
  audio_graph::EffectChain permuted;
  permuted.reserve(order.size());
  for (const std::uint8_t entry : order) {
    // The order must be a permutation: for a chain of 3, {2,0,1} gives [c2,c0,c1], while {0,0,1}
    // or {0,1,3} return false before the graph is touched.
    if (entry >= order.size() || seen[entry]) return false;
    seen[entry] = true;
    permuted.push_back((*chain)[entry]);
  }
  return graph_.set_effect_latencies(node, std::move(permuted));
}

std::unique_ptr<audio_graph::RenderPlan> RenderPlanCompiler::build_plan() const {
  return std::make_unique<audio_graph::RenderPlan>(audio_graph::RenderPlan::build(graph_));
}

std::unique_ptr<TapLayout> RenderPlanCompiler::build_tap_layout() {
  const std::vector<std::uint64_t> tracks(track_taps_.begin(), track_taps_.end());
  const std::vector<std::uint8_t> returns(return_taps_.begin(), return_taps_.end());
  return std::make_unique<TapLayout>(
      layout_builder_.build(tracks, returns, TapLayout::kDefaultSamplesPerTap));
}

std::uint64_t RenderPlanCompiler::find_node_by_name(std::string_view key) const {
  // A name the graph lacks falls back to its hash, so callers get an id before the node exists.
  return graph_.find_node_by_name(key).value_or(key_hasher_(key));
}

void RenderPlanCompiler::apply_params(std::uint64_t node, const audio_graph::NodeParams& params) {
  graph_.set_node_params(node, params);
}

void RenderPlanCompiler::apply_params_stamped(std::uint64_t node,
                                              const audio_graph::NodeParams& params) {
  graph_.stamp_node_params(node, params);
  const auto fixed = audio_graph::classify_node_id(node);
  // For folder-bus ids the stamped solo is mirrored into folder_solo as 1 or 0; out-of-range
  // indexes are skipped.
  if (fixed.family == audio_graph::NodeFamily::kFolderBus &&
      fixed.index < graph_.folder_solo.size()) {
    graph_.folder_solo[fixed.index] = params.solo ? 1 : 0;
  }
}

void RenderPlanCompiler::add_track_node(std::uint64_t node, std::uint32_t latency,
                                        bool instrument) {
  graph_.add_source_node(node, latency, instrument);
}

std::uint8_t RenderPlanCompiler::unwritten_strip_fields(std::string_view key) const {
  const auto found = written_strips_.find(key_hasher_(key));
  const std::uint8_t written = found == written_strips_.end() ? 0 : found->second;
  // A key with kVolume|kPan written gives kAll without those bits; a key never written gives kAll.
  return strip_field::kAll & static_cast<std::uint8_t>(~written);
}

void RenderPlanCompiler::note_strip_written(std::uint64_t node, std::uint8_t fields) {
  if (audio_graph::is_fixed_node_id(node)) return;
  // Fields are ORed into the record under the node's strip home as the graph reports it, not the
  // node id itself.
  written_strips_[graph_.strip_home(node)] |= fields;
}

void RenderPlanCompiler::add_named_node(std::uint64_t node, std::string_view key) {
  graph_.attach_to_key(node, key, key_hasher_(key));
}

bool RenderPlanCompiler::remove_node(std::uint64_t node) {
  graph_.remove_node(node);
  written_strips_.erase(node);  // a track's own node takes its record with it, as the mixer's
  // Reports whether the node was a track tap; detach_node differs only in the graph call it makes.
  return track_taps_.erase(node) != 0;
}

bool RenderPlanCompiler::detach_node(std::uint64_t node) {
  graph_.remove_node_entirely(node);
  written_strips_.erase(node);
  return track_taps_.erase(node) != 0;
}

bool RenderPlanCompiler::link_node_key(std::string_view key, std::uint64_t node) {
  const std::uint64_t hashed = key_hasher_(key);
  bool moved = false;
  // Taps other tracks placed on the track's input before its instrument existed now read
  // the instrument.
  if (!graph_.contains(hashed) && track_taps_.erase(hashed) != 0) {
    track_taps_.insert(node);
    moved = true;
  }
  graph_.link_key(key, hashed, node);
  return moved;
}

void RenderPlanCompiler::set_sends(std::uint64_t node, std::optional<SendList> sends) {
  // No list clears the node's sends.
  graph_.set_sends(node, sends ? std::move(*sends) : SendList{});
}

void RenderPlanCompiler::register_named(const std::optional<NodeRecord>& record) {
  if (record && record->names_output()) graph_.register_name(*record->key, key_hasher_(*record->key));
}

void RenderPlanCompiler::set_node_route(std::uint64_t node, std::optional<NodeRecord> route,
                                        audio_graph::RouteSourceChange change) {
  // The name is registered before the route is set; the record kept in routes_ is what the
  // reference checks read, and nullopt clears it.
  register_named(route);
  graph_.set_route(node, graph_route_of(route), change);
  if (route) {
    routes_.insert_or_assign(node, std::move(*route));
  } else {
    routes_.erase(node);
  }
}

void RenderPlanCompiler::set_node_input(std::uint64_t node, std::optional<NodeRecord> input) {
  register_named(input);
  graph_.set_input(node, graph_route_of(input));
  if (input) {
    inputs_.insert_or_assign(node, std::move(*input));
  } else {
    inputs_.erase(node);
  }
}

bool RenderPlanCompiler::add_track_tap(std::uint64_t node) {
  graph_.add_tap_source(node);
  // The graph gets a tap source on every call, but the result says whether the node was new to the
  // set.
  return track_taps_.insert(node).second;
}

bool RenderPlanCompiler::add_return_tap(std::uint8_t slot) {
  // Slots past the fixed bus count are refused.
  if (slot >= audio_graph::kFixedBusSlots) return false;
  return return_taps_.insert(slot).second;
}

bool RenderPlanCompiler::references_track_tap(std::uint64_t tap) const {
  const auto reads = [&](const NodeRecord& record) {
    if (!record.names_output()) return false;
    // A record reads the tap when its key hashes to it, or, when no node has that hash, when the
    // key links to an existing node equal to the tap.
    const std::uint64_t hashed = key_hasher_(*record.key);
    if (hashed == tap) return true;
    if (graph_.contains(hashed)) return false;
    const auto linked = graph_.linked_node_of_key(*record.key);
    return linked && graph_.contains(*linked) && *linked == tap;
  };
  for (const auto& [node, record] : routes_) {
    if (reads(record)) return true;
  }
  for (const auto& [node, record] : inputs_) {
    if (reads(record)) return true;
  }
  return false;
}

bool RenderPlanCompiler::references_return_tap(std::uint8_t slot) const {
  const auto reads = [&](const NodeRecord& record) {
    // A tag-3 record whose key ends in 2 reads slot 2.
    return record.tag == kReturnOutputTag && record.key && parse_trailing_index(*record.key) == slot;
  };
  for (const auto& [node, record] : routes_) {
    if (reads(record)) return true;
  }
  for (const auto& [node, record] : inputs_) {
    if (reads(record)) return true;
  }
  return false;
}

PrunedTaps RenderPlanCompiler::prune_taps() {
  std::vector<std::uint64_t> unread_tracks;
  for (const auto tap : track_taps_) {
    // At most kPruneTrackTapsAtOnce unread taps per call; they are collected first and erased
    // after, so the set is not changed during its own loop.
    if (unread_tracks.size() == kPruneTrackTapsAtOnce) break;
    if (!references_track_tap(tap)) unread_tracks.push_back(tap);
  }
  for (const auto tap : unread_tracks) {
    track_taps_.erase(tap);
    // Track taps also leave the graph's tap sources; return taps live only in their set.
    graph_.remove_tap_source(tap);
  }
  std::vector<std::uint8_t> unread_returns;
  for (const auto slot : return_taps_) {
    if (unread_returns.size() == kPruneReturnTapsAtOnce) break;
    if (!references_return_tap(slot)) unread_returns.push_back(slot);
  }
  for (const auto slot : unread_returns) return_taps_.erase(slot);
  return {unread_tracks.size(), unread_returns.size()};
}

void RenderPlanCompiler::adopt_tap_layout(const TapLayout& layout) {
  track_taps_.clear();
  return_taps_.clear();
  // The builder continues from the layout's generation; track entries become graph tap sources,
  // and return keys outside the fixed slots are dropped.
  layout_builder_.restart_at(layout.generation.value);
  for (const auto& entry : layout.entries) {
    if (entry.kind == TapLayoutEntry::Kind::kTrack) {
      graph_.add_tap_source(entry.key);
      track_taps_.insert(entry.key);
    } else if (entry.key < audio_graph::kFixedBusSlots) {
      return_taps_.insert(static_cast<std::uint8_t>(entry.key));
    }
  }
}

}  // namespace daw::mixer

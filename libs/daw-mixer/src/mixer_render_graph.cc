// The render graph of a mixer's present configuration, for the offline plan and for the
// compile side of a mixer swap.

#include "daw/mixer/mixer.h"

namespace daw::mixer {
namespace {

audio_graph::EffectChain chain_of(const engine::EffectProcessor& processor) {
  audio_graph::EffectChain chain;
  for (const auto& slot : processor.slot_latencies()) {
    chain.push_back({slot.latency, slot.bypassed});
  }
  return chain;
}

audio_graph::NodeRoute route_of(const NodeRecord& record) {
  return record.names_output() ? audio_graph::NodeRoute::named(*record.key)
                               : audio_graph::NodeRoute::unnamed();
}

// Strips at unity, centre, unmuted and not soloed stay out of the graph. A solo passes while
// it counts: the plan built from the graph is what a strip takes its solo from.
void add_strip_params(audio_graph::RenderGraph& graph, std::uint64_t node, const StripState& strip,
                      std::uint32_t solo_generation) {
  const bool soloed = strip.soloed && strip.solo_stamp == solo_generation;
  if (strip.volume == 1.0f && strip.pan == 0.0f && !strip.muted && !soloed) return;
  graph.params.insert_or_assign(
      node, audio_graph::NodeParams{0, strip.volume, strip.pan, strip.muted, soloed,
                                    audio_graph::is_fixed_node_id(node)});
}

}  // namespace

audio_graph::RenderGraph from_mixer_config(const Mixer& mixer) {
  using audio_graph::folder_bus_node_id;
  using audio_graph::return_bus_node_id;

  audio_graph::RenderGraph graph(Mixer::kBusSlots, Mixer::kBusSlots);
  std::unordered_set<std::uint64_t> linked_nodes;
  for (const auto& [key, entry] : mixer.key_nodes_) linked_nodes.insert(entry.node);

  for (const auto& [node, source] : mixer.sources_) {
    graph.add_source_node(node, source->latency_frames(), linked_nodes.contains(node));
  }
  for (const auto& [node, processor] : mixer.effect_processors_) {
    graph.set_effect_latencies(node, chain_of(*processor));
  }
  graph.set_effect_latencies(audio_graph::kMasterNodeId, chain_of(*mixer.master_effects_));
  for (std::size_t i = 0; i < Mixer::kBusSlots; ++i) {
    graph.set_effect_latencies(return_bus_node_id(i), chain_of(*mixer.return_effects_[i]));
  }
  for (std::size_t i = 0; i < Mixer::kBusSlots; ++i) {
    graph.set_effect_latencies(folder_bus_node_id(i), chain_of(*mixer.folder_effects_[i]));
  }

  for (const auto& [node, key] : mixer.node_keys_) {
    graph.attach_to_key(node, *key, mixer.key_hasher_(*key));
  }
  // A key's linked node (an instrument) enters as the compiler enters it, so that the offline
  // plan gives the track's clips the same owner as the live one: the track's input node.
  for (const auto& [key, entry] : mixer.key_nodes_) {
    graph.link_key(key, mixer.key_hasher_(key), entry.node);
  }

  for (const auto& [node, record] : mixer.node_routes_) {
    graph.routes.insert_or_assign(node, route_of(record));
    graph.effect_latencies.try_emplace(node);
  }
  for (const auto& [node, record] : mixer.node_inputs_) {
    graph.inputs.insert_or_assign(node, route_of(record));
  }
  for (const auto& [node, list] : mixer.sends_) graph.sends.insert_or_assign(node, list);

  for (const auto& entry : mixer.tap_layout_->entries) {
    if (entry.kind == TapLayoutEntry::Kind::kTrack) graph.add_tap_source(entry.key);
  }
  for (const auto& [id, producer] : mixer.taps_) graph.add_capture_tap(id);

  for (const auto& [node, slot] : mixer.node_outputs_) graph.node_folders.insert_or_assign(node, slot);
  // Routes that are disabled, out of range, to themselves or closing a cycle with those
  // accepted before them stay out.
  for (std::uint8_t slot = 0; slot < Mixer::kBusSlots; ++slot) {
    const BusRoute route = mixer.bus_routes_[slot];
    if (route.enabled && route.target < Mixer::kBusSlots && route.target != slot) {
      graph.set_folder_route(slot, true, route.target);
    }
  }

  const GraphTablesSnapshot snapshot = snapshot_graph_tables(*mixer.graph_tables_);
  graph.set_direct_out_sets(snapshot.track_names, snapshot.track_nodes);

  const std::uint32_t solo = mixer.solo_generation_;
  for (const auto& [node, strip] : mixer.node_strips_)
    add_strip_params(graph, node, strip, solo);
  for (std::size_t i = 0; i < Mixer::kBusSlots; ++i) {
    add_strip_params(graph, return_bus_node_id(i), mixer.return_strips_[i], solo);
  }
  for (std::size_t i = 0; i < Mixer::kBusSlots; ++i) {
    const StripState& strip = mixer.folder_strips_[i];
    add_strip_params(graph, folder_bus_node_id(i), strip, solo);
    graph.folder_solo[i] = strip.soloed && strip.solo_stamp == solo ? 1 : 0;
  }
  add_strip_params(graph, audio_graph::kMasterNodeId, mixer.master_strip_, solo);
  return graph;
}

}  // namespace daw::mixer

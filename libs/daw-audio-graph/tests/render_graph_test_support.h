#pragma once

// Graphs as the live mixer's compiler builds them, shared by the render graph and plan tests.

#include <cstdint>
#include <string>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/audio_graph/render_graph.h"

namespace daw::audio_graph {

// The graph a fresh compiler holds: 16 return and folder slots and the metronome.
inline RenderGraph live_graph() {
  RenderGraph graph(16, 16);
  graph.add_source_node(kMetronomeNodeId, 0, false);
  return graph;
}

// A track's mixer-input node registered for its key (so it owns itself), as the engine does.
inline void add_track(RenderGraph& graph, std::uint64_t node, const std::string& key,
                      std::uint32_t latency = 0) {
  graph.set_route(node, NodeRoute::unnamed(), RouteSourceChange::register_source(latency));
  graph.attach_to_key(node, key, node);
}

// A clip source attached to the track registered for `key` as `track`.
inline void add_clip(RenderGraph& graph, std::uint64_t node, const std::string& key,
                     std::uint64_t track) {
  graph.add_source_node(node, 0, false);
  graph.attach_to_key(node, key, track);
}

}  // namespace daw::audio_graph

// Render-plan compilation: the compiler rebuilds the plan after every structural audio command,
// so a large session's build time bounds how quickly routing edits reach the audio thread.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/audio_graph/render_graph.h"
#include "daw/audio_graph/render_plan.h"
#include "daw/core/runtime_id.h"

namespace {

using daw::audio_graph::folder_bus_node_id;
using daw::audio_graph::NodeParams;
using daw::audio_graph::NodeRoute;
using daw::audio_graph::RenderGraph;
using daw::audio_graph::RenderPlan;
using daw::audio_graph::return_bus_node_id;
using daw::audio_graph::RouteSourceChange;
using daw::audio_graph::SendEntry;
using daw::audio_graph::track_input_node_id;

constexpr std::size_t kTracks = 1000;
constexpr std::size_t kClipsPerTrack = 2;
constexpr std::size_t kBuses = 16;

// A large session: 1,000 tracks with two clips each, every tenth an instrument track, every
// twentieth fed by an earlier track's output, each in one of 16 folders (nested two deep),
// with two sends, a plug-in chain and parameters; every bus has plug-ins of its own.
RenderGraph session_graph() {
  RenderGraph graph(kBuses, kBuses);
  graph.add_source_node(daw::audio_graph::kMetronomeNodeId, 0, false);
  for (std::size_t i = 0; i < kBuses; ++i) {
    graph.push_effect_latency(return_bus_node_id(i), static_cast<std::uint32_t>(64 * (i % 4)));
    graph.push_effect_latency(folder_bus_node_id(i), static_cast<std::uint32_t>(32 * (i % 3)));
  }
  for (std::uint8_t folder = 1; folder < kBuses; ++folder) {
    // Folders 4..15 sit under 1..3, which sit under 0.
    const auto parent = static_cast<std::uint8_t>(folder < 4 ? 0 : 1 + folder % 3);
    graph.set_folder_route(folder, true, parent);
  }
  for (std::size_t t = 0; t < kTracks; ++t) {
    const std::string key = "track-" + std::to_string(t);
    const std::uint64_t track = track_input_node_id(key);
    const NodeRoute route =
        t % 20 == 19 ? NodeRoute::named("track-" + std::to_string(t - 7)) : NodeRoute::unnamed();
    graph.set_route(track, route, RouteSourceChange::register_source(t % 50 == 0 ? 512 : 0));
    graph.attach_to_key(track, key, track);
    for (std::size_t c = 0; c < kClipsPerTrack; ++c) {
      const std::uint64_t clip = daw::runtime_id_from_str(key + "/clip-" + std::to_string(c));
      graph.add_source_node(clip, 0, false);
      graph.attach_to_key(clip, key, track);
      if (c == 1 && t % 8 == 0) graph.push_effect_latency(clip, 256);
    }
    if (t % 10 == 0) {
      const std::uint64_t instrument = daw::runtime_id_from_str(key + "/instrument");
      graph.add_source_node(instrument, 0, true);
      graph.link_key(key, track, instrument);
      graph.add_tap_source(instrument);
    }
    graph.push_effect_latency(track, static_cast<std::uint32_t>(t % 7) * 64);
    graph.push_effect_latency(track, 1024);
    graph.set_effect_bypassed(track, 1, t % 3 == 0);
    graph.set_sends(track,
                    {SendEntry{0.5f, 1.0f, static_cast<std::uint8_t>(t % kBuses), true},
                     SendEntry{0.25f, 1.0f, static_cast<std::uint8_t>((t + 5) % kBuses), false}});
    graph.set_node_folder(track, true, static_cast<std::uint8_t>(t % kBuses));
    graph.stamp_node_params(track, NodeParams{.gain = 0.8f, .pan = 0.1f, .solo = t == 500});
    if (t % 25 == 0) graph.add_capture_tap(track);
  }
  return graph;
}

void BM_BuildPlan(benchmark::State& state) {
  const RenderGraph graph = session_graph();
  // As in the engine, one plan stays installed while the next is built; the replaced one is
  // then freed.
  RenderPlan installed = RenderPlan::build(graph);  // also the warm-up
  for (auto _ : state) {
    RenderPlan next = RenderPlan::build(graph);
    benchmark::DoNotOptimize(next);
    std::swap(installed, next);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(graph.nodes.size()));
  state.counters["nodes"] = static_cast<double>(graph.nodes.size());
}

}  // namespace

BENCHMARK(BM_BuildPlan)->Name("BM_BuildPlan/korvanel")->Unit(benchmark::kMicrosecond);

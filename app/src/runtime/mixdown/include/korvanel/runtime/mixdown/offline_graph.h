#pragma once

// The private mixer of one offline render, built like the live one from the project: the
// master, the return and folder buses with their routing, one source per audio clip, one
// instrument node per instrument track, each with its track's strip, sends and output. The
// same node ids and key function as the live engine, driven directly instead of through the
// audio command ring.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_graph/routing.h"
#include "daw/core/expected.h"
#include "daw/core/tempo_map.h"
#include "daw/mixer/mixer.h"
#include "daw/mixer/output_tables.h"
#include "daw/plugin_api/plugin_host.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/project.h"
#include "korvanel/project/send_amount.h"
#include "korvanel/runtime/mixdown/mixdown_render_types.h"

namespace korvanel::runtime::mixdown {

// The mixer of a render with the ids of its instrument nodes (track order) and the table of
// instrument tracks. Dropping it tears every plug-in down on the dropping thread first.
class OfflineGraph {
 public:
  explicit OfflineGraph(daw::mixer::Mixer mixer);
  OfflineGraph(OfflineGraph&&) noexcept = default;
  OfflineGraph& operator=(OfflineGraph&&) = delete;
  OfflineGraph(const OfflineGraph&) = delete;
  ~OfflineGraph();

  daw::mixer::Mixer& mixer() { return *mixer_; }
  std::vector<std::uint64_t> instrument_nodes;
  playback::InstrumentTable instruments;

 private:
  std::unique_ptr<daw::mixer::Mixer> mixer_;
};

// Return bus id to its return index (return-role buses only).
using ReturnSlots = std::map<std::string, std::uint8_t, std::less<>>;

// Where a track's nodes go: a folder slot when found, else the master.
struct OutputSlot {
  bool found = false;
  std::uint8_t slot = 0;
};

// What every part of the build reads.
struct OfflineBuildContext {
  const project::ProjectModel& project;
  const std::shared_ptr<daw::plugin::PluginHost>& host;
  const MixdownAudioFolders& folders;
  std::uint32_t sample_rate = 48000;
  const daw::TempoMap& tempo_map;
  // A clip bounce: track strips, sends and outputs are not applied.
  bool bounce = false;
  const OfflineClipLoader& load_clip_audio;
};

daw::Result<OfflineGraph> build_offline_graph(const OfflineBuildContext& context);

// The sends that reach a return bus, as the mixer takes them (level 10^(dB/20) within
// [0, 4], trim 1); sends to anything else are left out.
std::vector<daw::mixer::SendEntry> collect_offline_sends(std::span<const project::SendAmount> sends,
                                                        const ReturnSlots& returns);

// A track's strip on `node`: volume, pan, mute and solo at once, then its sends (no list
// when empty).
void apply_offline_strip_settings(daw::mixer::Mixer& mixer, std::uint64_t node, float gain_db,
                                  float pan, bool mute, bool solo,
                                  std::span<const daw::mixer::SendEntry> sends);

// The project's routing for RoutingGraph::build.
daw::audio_graph::RoutingGraphInput build_offline_routing_model(
    const project::ProjectModel& project);

// The output names of the mixer routing as output entries (master, tracks, the first 16
// folder buses, return buses with an index up to 15).
std::vector<daw::mixer::DeviceRoutingEntry> collect_offline_output_routes(
    const project::ProjectModel& project);

// A track's output: its output bus, else its folder bus, when that names a folder slot.
OutputSlot offline_output_slot(const std::optional<std::string>& output_bus_id,
                               const std::optional<std::string>& folder_bus_id,
                               const daw::audio_graph::FolderSlots& folder_slots);

// Level of a send at `gain_db`: 10^(dB/20) within [0, 4], 0 for minus infinity or NaN.
float offline_send_level(float gain_db);

}  // namespace korvanel::runtime::mixdown

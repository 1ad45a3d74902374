/*
 * Builds the mixer graph for an offline render from a project model. build_offline_graph works in
 * a fixed order: master gain, mute and effects; return buses by their return index; the first
 * kBusSlots folder buses with their parents, sends and effects; a RoutingGraph that checks the
 * routing and sets folder order and latency; then the audio and instrument sources of the active
 * arrangement; and last the output routes. Return buses come before folders and tracks because
 * every send is resolved through ReturnSlots. OfflineGraph owns the mixer and tears down
 * instrument sources and effect chains when it is destroyed.
 */
#include "korvanel/runtime/mixdown/offline_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/mixdown/offline_clip_sources.h"
#include "korvanel/runtime/mixdown/offline_plugins.h"

namespace korvanel::runtime::mixdown {
namespace {

using daw::audio_graph::FolderSlots;
using daw::audio_graph::RenderNodeKind;

constexpr std::size_t kBusSlots = daw::mixer::Mixer::kBusSlots;

// Minus infinity and NaN both give silence. Example: -6 dB gives 10^(-0.3), about 0.501. +20 dB
// gives 10, which is clamped to 4 (about +12 dB).
float linear_gain(float gain_db) {
  if (!(gain_db > -std::numeric_limits<float>::infinity())) return 0.0f;
  return std::clamp(std::pow(10.0f, gain_db / 20.0f), 0.0f, 4.0f);
}

// Tracks and buses are keyed by their id; the master uses the key "__master__".
std::optional<std::string> output_name(const project::ProjectModel& project, std::string_view key) {
  const auto& outputs = project.mixer_routing.outputs;
  const auto found = outputs.find(std::string(key));
  if (found == outputs.end()) return std::nullopt;
  return found->second;
}

std::vector<daw::audio_graph::SendRouting> send_targets(std::span<const project::SendAmount> sends) {
  std::vector<daw::audio_graph::SendRouting> out;
  out.reserve(sends.size());
  for (const project::SendAmount& send : sends) {
    out.push_back({send.target_bus_id, send.gain_db, send.post_fader});
  }
  return out;
}

// Null for buses whose role is not a return.
const project::BusRoleReturn* return_role(const project::BusTrack& bus) {
  return std::get_if<project::BusRoleReturn>(&bus.role);
}

// The first 16 folder buses by id; a repeated id keeps the later slot.
FolderSlots folder_slot_table(const project::ProjectModel& project) {
  // Slot s is the folder's position in project.folder_buses; folders past kBusSlots get no slot.
  FolderSlots slots;
  const std::size_t count = std::min(project.folder_buses.size(), kBusSlots);
  for (std::size_t s = 0; s < count; ++s) {
    slots.insert_or_assign(project.folder_buses[s].id, static_cast<std::uint8_t>(s));
  }
  return slots;
}

// Folder processing order and the delay each folder's feeders add, from the ordered graph.
void install_folder_order(daw::mixer::Mixer& mixer, const daw::audio_graph::RoutingGraph& graph,
                          const FolderSlots& slots) {
  // slowest is the largest compensation of any node in the graph, not only among folders.
  std::uint32_t slowest = 0;
  for (const auto& [node, compensation] : graph.compensation) {
    slowest = std::max(slowest, compensation);
  }
  std::vector<std::uint8_t> order;
  std::vector<daw::mixer::FolderLatencyRecord> latencies;
  for (const RenderNodeKind& node : graph.order) {
    if (node.kind() != RenderNodeKind::Kind::Folder) continue;
    const auto slot = slots.find(node.id());
    if (slot == slots.end()) continue;
    // A slot already placed is skipped, because two folders with the same id share one slot.
    if (std::find(order.begin(), order.end(), slot->second) != order.end()) continue;
    order.push_back(slot->second);
    const auto compensation = graph.compensation.find(node);
    // Example: slowest 256, folder compensation 64, so path is 192. With 128 samples of the bus's
    // own effect latency the record is 64; if its own latency exceeds the path, the record is 0.
    const std::uint32_t path =
        compensation == graph.compensation.end() ? 0 : slowest - compensation->second;
    const std::uint32_t own = mixer.bus_effect_latency(slot->second);
    latencies.push_back({slot->second, path > own ? path - own : 0});
  }
  mixer.set_folder_bus_order(order, latencies);
}

}  // namespace

// The Mixer lives on the heap, so graph.mixer() keeps one address when build_offline_graph returns
// the graph by value.
OfflineGraph::OfflineGraph(daw::mixer::Mixer mixer)
    : mixer_(std::make_unique<daw::mixer::Mixer>(std::move(mixer))) {}

OfflineGraph::~OfflineGraph() {
  // With a null mixer pointer there is nothing to tear down.
  if (!mixer_) return;
  // Instrument sources are torn down before the effect chains.
  for (const std::uint64_t node : instrument_nodes) {
    if (daw::MixerSource* source = mixer_->source_by_node_id(node)) source->teardown();
  }
  mixer_->teardown_effects();
}

float offline_send_level(float gain_db) {
  return linear_gain(gain_db);
}

std::vector<daw::mixer::SendEntry> collect_offline_sends(std::span<const project::SendAmount> sends,
                                                        const ReturnSlots& returns) {
  std::vector<daw::mixer::SendEntry> out;
  for (const project::SendAmount& send : sends) {
    const auto target = returns.find(send.target_bus_id);
    if (target == returns.end()) continue;
    daw::mixer::SendEntry entry;
    // Each send gets trim 1.0. Sends whose target is not in returns were skipped above.
    entry.gain = linear_gain(send.gain_db);
    entry.trim = 1.0f;
    entry.target = target->second;
    entry.post_fader = send.post_fader;
    out.push_back(entry);
  }
  return out;
}

void apply_offline_strip_settings(daw::mixer::Mixer& mixer, std::uint64_t node, float gain_db,
                                  float pan, bool mute, bool solo,
                                  std::span<const daw::mixer::SendEntry> sends) {
  mixer.set_volume_db_now(node, gain_db);
  mixer.set_pan_now(node, pan);
  mixer.set_mute(node, mute);
  mixer.set_solo(node, solo);
  std::optional<daw::mixer::SendList> list;
  // An empty send list is passed as no list at all, not as an empty one.
  if (!sends.empty()) list.emplace(sends.begin(), sends.end());
  (void)mixer.set_track_sends(node, std::move(list));
}

OutputSlot offline_output_slot(const std::optional<std::string>& output_bus_id,
                               const std::optional<std::string>& folder_bus_id,
                               const FolderSlots& folder_slots) {
  // An explicit output bus wins over the folder bus. A bus without a folder slot (past kBusSlots
  // or not a folder) gives a default slot with found false.
  const std::optional<std::string>& bus = output_bus_id ? output_bus_id : folder_bus_id;
  if (!bus) return {};
  const auto found = folder_slots.find(*bus);
  if (found == folder_slots.end()) return {};
  return {true, found->second};
}

daw::audio_graph::RoutingGraphInput build_offline_routing_model(
    const project::ProjectModel& project) {
  daw::audio_graph::RoutingGraphInput input;
  input.master_id = project.master_bus.id;
  input.master_output_port = output_name(project, "__master__");
  for (const project::Track& variant : project.tracks) {
    std::visit(
        [&](const auto& track) {
          daw::audio_graph::TrackRouting routing;
          routing.id = track.id;
          routing.output_port = output_name(project, track.id);
          // Uses the same precedence as offline_output_slot.
          routing.bus_id = track.output_bus_id ? track.output_bus_id : track.folder_bus_id;
          routing.sends = send_targets(track.sends);
          using T = std::decay_t<decltype(track)>;
          // Only non-MIDI tracks have a mixer input, and only an input-port input sets the port.
          if constexpr (!std::is_same_v<T, project::MidiTrack>) {
            if (track.mixer_input) {
              if (const auto* port = std::get_if<project::InputPortInput>(&*track.mixer_input)) {
                routing.input_port = port->input_port_id;
              }
            }
          }
          input.tracks.push_back(std::move(routing));
        },
        variant);
  }
  for (const project::FolderBusTrack& folder : project.folder_buses) {
    input.folders.push_back({output_name(project, folder.id), folder.id,
                             send_targets(folder.sends), folder.parent_folder_id});
  }
  for (const project::BusTrack& bus : project.return_buses) {
    if (return_role(bus) == nullptr) continue;
    input.returns.push_back({output_name(project, bus.id), bus.id, send_targets(bus.sends)});
  }
  return input;
}

std::vector<daw::mixer::DeviceRoutingEntry> collect_offline_output_routes(
    const project::ProjectModel& project) {
  using Entry = daw::mixer::DeviceRoutingEntry;
  std::vector<Entry> entries;
  // An entry is added only where an output name exists. MIDI tracks are skipped, folders past
  // kBusSlots are left out, and so are returns without a valid index.
  if (auto name = output_name(project, "__master__")) entries.push_back({name, Entry::Master{}});
  for (const project::Track& variant : project.tracks) {
    if (std::holds_alternative<project::MidiTrack>(variant)) continue;
    const std::string& id = std::visit([](const auto& track) -> const std::string& {
      return track.id;
    }, variant);
    if (auto name = output_name(project, id)) entries.push_back({name, Entry::Track{id}});
  }
  const std::size_t folders = std::min(project.folder_buses.size(), kBusSlots);
  for (std::size_t s = 0; s < folders; ++s) {
    if (auto name = output_name(project, project.folder_buses[s].id)) {
      entries.push_back({name, Entry::FolderBus{static_cast<std::uint8_t>(s)}});
    }
  }
  for (const project::BusTrack& bus : project.return_buses) {
    const auto* role = return_role(bus);
    if (role == nullptr || role->return_index >= kBusSlots) continue;
    if (auto name = output_name(project, bus.id)) {
      entries.push_back({name, Entry::ReturnBus{role->return_index}});
    }
  }
  return entries;
}

daw::Result<OfflineGraph> build_offline_graph(const OfflineBuildContext& context) {
  const project::ProjectModel& project = context.project;
  daw::plugin::PluginHost* host = context.host.get();
  const std::uint32_t rate = context.sample_rate;

  OfflineGraph graph{daw::mixer::Mixer(daw::audio_graph::track_input_node_id)};
  // Built from the project's tracks and later handed to build_offline_instrument, which fills it.
  graph.instruments = playback::instrument_table_of(project.tracks);
  daw::mixer::Mixer& mixer = graph.mixer();

  // Master.
  mixer.set_master_gain(linear_gain(project.master_bus.gain_db));
  mixer.set_mute(daw::audio_graph::kMasterNodeId, project.master_bus.mute);
  // With no master effect processor, master effects are skipped without an error.
  if (auto* chain = mixer.effect_processor_mut(daw::audio_graph::kMasterNodeId)) {
    if (auto added = append_offline_effects(*chain, project.master_bus.effects, host, rate);
        !added) {
      return daw::fail(std::move(added).error());
    }
  }

  // Return buses.
  ReturnSlots returns;
  for (const project::BusTrack& bus : project.return_buses) {
    const auto* role = return_role(bus);
    if (role == nullptr) continue;
    const std::uint8_t index = role->return_index;
    // Recorded before the range check, so sends still resolve an out-of-range return id.
    returns.insert_or_assign(bus.id, index);
    // An out-of-range return without effects is skipped without an error; one with effects fails
    // the build.
    if (index >= kBusSlots) {
      // The mixer has no return bus there: its settings reach nothing, effects cannot go in.
      if (bus.effects.empty()) continue;
      return daw::fail("return bus index " + std::to_string(index) + " out of range (bus id " +
                       bus.id + ")");
    }
    const std::uint64_t node = daw::audio_graph::return_bus_node_id(index);
    mixer.set_volume_db_now(node, bus.gain_db);
    mixer.set_pan_now(node, bus.pan);
    mixer.set_mute(node, bus.mute);
    if (auto* chain = mixer.effect_processor_mut(node)) {
      if (auto added = append_offline_effects(*chain, bus.effects, host, rate); !added) {
        return daw::fail(std::move(added).error());
      }
    }
  }

  // Folder buses.
  const FolderSlots folder_slots = folder_slot_table(project);
  const std::size_t folder_count = std::min(project.folder_buses.size(), kBusSlots);
  for (std::size_t s = 0; s < folder_count; ++s) {
    const project::FolderBusTrack& folder = project.folder_buses[s];
    const auto slot = static_cast<std::uint8_t>(s);
    const std::uint64_t node = daw::audio_graph::folder_bus_node_id(s);
    mixer.set_volume_db_now(node, folder.gain_db);
    mixer.set_pan_now(node, folder.pan);
    mixer.set_mute(node, folder.mute);
    mixer.set_solo(node, folder.solo);
    // A parent that is missing or has no slot leaves the folder unrouted to any parent folder.
    const auto parent =
        folder.parent_folder_id ? folder_slots.find(*folder.parent_folder_id) : folder_slots.end();
    if (parent != folder_slots.end()) {
      mixer.set_bus_route(slot, true, parent->second);
    } else {
      mixer.set_bus_route(slot, false, 0);
    }
    const auto sends = collect_offline_sends(folder.sends, returns);
    std::optional<daw::mixer::SendList> list;
    if (!sends.empty()) list.emplace(sends.begin(), sends.end());
    (void)mixer.set_track_sends(node, std::move(list));
    if (auto* chain = mixer.effect_processor_mut(node)) {
      if (auto added = append_offline_effects(*chain, folder.effects, host, rate); !added) {
        return daw::fail(std::move(added).error());
      }
    }
  }

  // Routing: validation, folder order and folder latencies.
  auto routing =
      daw::audio_graph::RoutingGraph::build(build_offline_routing_model(project), folder_slots, mixer);
  if (!routing) return daw::fail(std::move(routing).error());
  install_folder_order(mixer, *routing, folder_slots);

  // Clip table of the active arrangement.
  const project::ArrangementClipsForTrack* no_clips = nullptr;
  std::map<std::string_view, const project::ArrangementClipsForTrack*> clip_table;
  for (const project::Arrangement& arrangement : project.arrangements) {
    if (arrangement.id != project.active_arrangement_id) continue;
    // A repeated track id keeps the later entry. The keys view track ids inside project, which
    // outlives this table.
    for (const auto& entry : arrangement.clips_by_track) clip_table[entry->track_id] = &*entry;
    break;
  }

  // Tracks.
  for (const project::Track& variant : project.tracks) {
    if (const auto* audio = std::get_if<project::AudioTrack>(&variant)) {
      const auto found = clip_table.find(audio->id);
      const project::ArrangementClipsForTrack* entry =
          found == clip_table.end() ? no_clips : found->second;
      const OutputSlot output =
          offline_output_slot(audio->output_bus_id, audio->folder_bus_id, folder_slots);
      // An audio track with no clips in the active arrangement adds no nodes and no effects.
      if (entry == nullptr) continue;
      if (auto built = build_offline_clip_sources(context, mixer, *audio, entry->audio_clips,
                                                  entry->audio_crossfades, returns, output);
          !built) {
        return daw::fail(std::move(built).error());
      }
    } else if (const auto* instrument = std::get_if<project::InstrumentTrack>(&variant)) {
      const OutputSlot output =
          offline_output_slot(instrument->output_bus_id, instrument->folder_bus_id, folder_slots);
      // Instrument tracks are built whether or not they have clips. Only a built node id is
      // recorded for teardown.
      auto node = build_offline_instrument(mixer, *instrument, host, rate, graph.instruments,
                                           returns, output, context.bounce);
      if (!node) return daw::fail(std::move(node).error());
      if (*node) graph.instrument_nodes.push_back(**node);
    }
  }

  // Output configuration: only the master's stereo output reaches the file.
  if (auto entries = collect_offline_output_routes(project); !entries.empty()) {
    mixer.replace_from_config(entries, daw::mixer::LogicalPortTable{},
                              daw::mixer::resolve_output_mapping);
  }
  return graph;
}

}  // namespace korvanel::runtime::mixdown

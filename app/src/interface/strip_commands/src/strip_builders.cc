#include "korvanel/interface/strip_commands/strip_builders.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"

namespace korvanel::interface::strip_commands {
namespace {

namespace cmd = runtime::cmd;
using daw::audio_graph::kFixedBusSlots;

void append_node_values(AudioCommands& out, std::uint64_t node, const TrackStripValues& values) {
  if (values.gain_db) out.emplace_back(cmd::SetVolume{*values.gain_db, 0, node});
  if (values.pan) out.emplace_back(cmd::SetPan{*values.pan, 0, node});
  if (values.mute) out.emplace_back(cmd::SetMute{*values.mute, node});
  if (values.solo) out.emplace_back(cmd::SetSolo{*values.solo, node});
}

void append_key_values(AudioCommands& out, std::string_view track_id,
                       const TrackStripValues& values) {
  // Each command owns its key.
  auto key = [&] { return daw::mixer::make_shared_text(std::string(track_id)); };
  if (values.gain_db) out.emplace_back(cmd::SetVolumeByKey{*values.gain_db, 0, key()});
  if (values.pan) out.emplace_back(cmd::SetPanByKey{*values.pan, 0, key()});
  if (values.mute) out.emplace_back(cmd::SetMuteByKey{*values.mute, key()});
  if (values.solo) out.emplace_back(cmd::SetSoloByKey{*values.solo, key()});
}

}  // namespace

float db_to_linear_level(float gain_db) {
  if (std::isnan(gain_db) || gain_db == -INFINITY) return 0.0f;
  const float level = std::pow(10.0f, gain_db / 20.0f);
  return std::clamp(level, 0.0f, 4.0f);
}

daw::mixer::SendList to_mixer_sends(std::span<const protocol::TrackSendInput> sends) {
  daw::mixer::SendList list;
  list.reserve(sends.size());
  for (const protocol::TrackSendInput& send : sends) {
    list.push_back({db_to_linear_level(send.gain_db), 1.0f, send.return_index, send.post_fader});
  }
  return list;
}

std::vector<std::uint64_t> collect_track_node_ids(std::string_view track_id,
                                                  runtime::AudioEngineState& audio,
                                                  plugin_instances::PluginInstanceMap& instances) {
  std::vector<std::uint64_t> nodes = audio.source_registry().track_node_ids(track_id);
  if (const auto owner = instances.find_owner_key_by_track_id(track_id);
      owner && std::find(nodes.begin(), nodes.end(), *owner) == nodes.end()) {
    nodes.push_back(*owner);
  }
  return nodes;
}

std::vector<std::uint64_t> select_send_target_nodes(std::string_view track_id,
                                                    std::optional<std::string_view> track_kind,
                                                    std::optional<std::uint64_t> registered_node,
                                                    std::span<const std::uint64_t> strip_nodes) {
  if (track_kind == "midi") return {};
  if (track_kind == "audio") return {daw::audio_graph::track_input_node_id(track_id)};
  if (registered_node) return {*registered_node};
  return {strip_nodes.begin(), strip_nodes.end()};
}

std::string return_bus_index_out_of_range(std::uint8_t index) {
  return "return bus index out of range: " + std::to_string(index);
}

std::string folder_bus_index_out_of_range(std::uint8_t index) {
  return "folder bus index out of range: " + std::to_string(index);
}

daw::Result<AudioCommands> return_bus_strip_commands(
    std::uint8_t index, float gain_db, float pan, bool mute,
    std::span<const protocol::TrackSendInput> sends) {
  if (index >= kFixedBusSlots) return daw::fail(return_bus_index_out_of_range(index));
  const std::uint64_t node = daw::audio_graph::return_bus_node_id(index);
  AudioCommands out;
  out.reserve(4);
  out.emplace_back(cmd::SetVolume{gain_db, 0, node});
  out.emplace_back(cmd::SetPan{pan, 0, node});
  out.emplace_back(cmd::SetMute{mute, node});
  out.push_back(node_sends_command(node, to_mixer_sends(sends)));
  return out;
}

daw::Result<AudioCommands> folder_bus_strip_commands(
    std::uint8_t index, bool has_parent, std::uint8_t parent_index, float gain_db, float pan,
    bool mute, bool solo, std::span<const protocol::TrackSendInput> sends) {
  if (index >= kFixedBusSlots) return daw::fail(folder_bus_index_out_of_range(index));
  const std::uint64_t node = daw::audio_graph::folder_bus_node_id(index);
  AudioCommands out;
  out.reserve(6);
  out.emplace_back(cmd::SetVolume{gain_db, 0, node});
  out.emplace_back(cmd::SetPan{pan, 0, node});
  out.emplace_back(cmd::SetMute{mute, node});
  out.emplace_back(cmd::SetSolo{solo, node});
  out.emplace_back(
      cmd::SetBusRoute{index, has_parent, has_parent ? parent_index : std::uint8_t{0}});
  out.push_back(node_sends_command(node, to_mixer_sends(sends)));
  return out;
}

AudioCommands track_strip_commands(std::string_view track_id, const TrackStripValues& values,
                                   runtime::AudioEngineState& audio,
                                   plugin_instances::PluginInstanceMap& instances) {
  AudioCommands out;
  if (!values.gain_db && !values.pan && !values.mute && !values.solo) return out;
  if (audio.source_registry().resolve_track_node_id(track_id)) {
    append_key_values(out, track_id, values);
    return out;
  }
  return strip_node_commands(collect_track_node_ids(track_id, audio, instances), values);
}

AudioCommands track_routing_commands(std::string_view track_id,
                                     std::optional<std::string_view> track_kind,
                                     std::optional<std::uint8_t> folder_index,
                                     std::span<const protocol::TrackSendInput> sends,
                                     runtime::AudioEngineState& audio,
                                     plugin_instances::PluginInstanceMap& instances) {
  const std::vector<std::uint64_t> nodes = collect_track_node_ids(track_id, audio, instances);
  AudioCommands out;
  for (const std::uint64_t node : nodes)
    out.push_back(node_output_command(node, folder_index));
  const daw::mixer::SendList converted = to_mixer_sends(sends);
  const std::optional<std::uint64_t> registered =
      audio.source_registry().resolve_track_node_id(track_id);
  for (const std::uint64_t target :
       select_send_target_nodes(track_id, track_kind, registered, nodes)) {
    out.push_back(node_sends_command(target, converted));
  }
  return out;
}

AudioCommands strip_node_commands(std::span<const std::uint64_t> nodes,
                                  const TrackStripValues& values) {
  AudioCommands out;
  for (const std::uint64_t node : nodes) append_node_values(out, node, values);
  return out;
}

runtime::AudioCommand node_sends_command(std::uint64_t node, daw::mixer::SendList sends) {
  // The node's copy of the list is prepared here too, so the audio thread never allocates it.
  daw::mixer::SendList primary_storage;
  primary_storage.reserve(sends.size());
  return cmd::SetTrackSends{node, std::move(sends), std::move(primary_storage)};
}

runtime::AudioCommand node_output_command(std::uint64_t node, std::optional<std::uint8_t> folder) {
  // To a folder bus: kind 1 with the slot; to the master: kind 0.
  return cmd::SetNodeOutput{static_cast<std::uint8_t>(folder ? 1 : 0), folder.value_or(0), node};
}

}  // namespace korvanel::interface::strip_commands

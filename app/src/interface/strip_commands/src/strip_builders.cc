/*
 * Builds mixer strips and routes as lists of engine audio commands without submitting them, and
 * provides the decibel, send and node helpers that the bus and track command bodies share. Bus
 * builders refuse indexes of kFixedBusSlots or more before building anything. Track values are
 * addressed by key through the track id, while sends and outputs target the track's input node.
 */
#include "korvanel/interface/strip_commands/strip_builders.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"

namespace korvanel::interface::strip_commands {
namespace {

namespace cmd = runtime::cmd;
using daw::audio_graph::kFixedBusSlots;

// Commands are added only for present values, always in the order gain, pan, mute, solo; an empty
// TrackStripValues adds nothing.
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
  // The explicit NaN check matters because std::clamp would pass a NaN through unchanged. Minus
  // infinity returns early here, and very low finite values reach 0 through pow.
  if (std::isnan(gain_db) || gain_db == -INFINITY) return 0.0f;
  // For example, 0 dB gives 1, -20 dB gives 0.1 and +6 dB gives about 1.995.
  const float level = std::pow(10.0f, gain_db / 20.0f);
  return std::clamp(level, 0.0f, 4.0f);
}

daw::mixer::SendList to_mixer_sends(std::span<const protocol::TrackSendInput> sends) {
  daw::mixer::SendList list;
  list.reserve(sends.size());
  for (const protocol::TrackSendInput& send : sends) {
    // The level is converted and the trim is fixed at 1, while the return index and the post-fader
    // flag are copied as given; the input order is kept.
    list.push_back({db_to_linear_level(send.gain_db), 1.0f, send.return_index, send.post_fader});
  }
  return list;
}

std::optional<std::uint64_t> send_target_node(std::string_view track_id,
                                              std::optional<std::string_view> track_kind) {
  // An absent kind compares unequal to "midi", so a track of unknown kind still gets a send
  // target.
  if (track_kind == "midi") return std::nullopt;
  return daw::audio_graph::track_input_node_id(track_id);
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
  // An empty send list still produces a sends command, which replaces the bus's sends with none.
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
  // The route uses the bus index, not its node id. Without a parent, the slot is sent as 0 and
  // only the flag says it is unused.
  out.emplace_back(
      cmd::SetBusRoute{index, has_parent, has_parent ? parent_index : std::uint8_t{0}});
  out.push_back(node_sends_command(node, to_mixer_sends(sends)));
  return out;
}

AudioCommands track_strip_commands(std::string_view track_id, const TrackStripValues& values) {
  AudioCommands out;
  append_key_values(out, track_id, values);
  return out;
}

AudioCommands track_routing_commands(
    std::string_view track_id, std::optional<std::string_view> track_kind,
    std::optional<std::uint8_t> folder_index,
    std::optional<std::span<const protocol::TrackSendInput>> sends) {
  AudioCommands out;
  // The output command always comes first, even for a "midi" track. Sends follow only when they
  // are given and the track has a send target.
  out.push_back(node_output_command(daw::audio_graph::track_input_node_id(track_id), folder_index));
  if (sends) {
    if (const auto target = send_target_node(track_id, track_kind)) {
      out.push_back(node_sends_command(*target, to_mixer_sends(*sends)));
    }
  }
  return out;
}

runtime::AudioCommand node_sends_command(std::uint64_t node, daw::mixer::SendList sends) {
  return cmd::SetTrackSends{node, std::move(sends)};
}

runtime::AudioCommand node_output_command(std::uint64_t node, std::optional<std::uint8_t> folder) {
  // To a folder bus: kind 1 with the slot; to the master: kind 0.
  return cmd::SetNodeOutput{static_cast<std::uint8_t>(folder ? 1 : 0), folder.value_or(0), node};
}

}  // namespace korvanel::interface::strip_commands

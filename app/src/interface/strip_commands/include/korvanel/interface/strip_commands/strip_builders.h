#pragma once

// Mixer strips as lists of audio commands, built without submitting anything. The project
// mirror concatenates the lists of every strip an edit touched and submits them as one batch,
// so the whole edit changes in the same audio block.
//
// Node rules. A track the source registry knows (its clips are registered, or the page set its
// audio input) is addressed by its id as a key: the engine applies a by-key command to the
// track's input node and to every node linked to the key. Any other track is addressed node by
// node: the nodes the registry records for it, then its instrument's node. Sends go to one
// node chosen by the track kind.
//
// Bus slots: return bus i is the node 2^64 - 2 - i, folder bus i the node 2^64 - 18 - i, for
// i below 16. A larger index would name a node of the other family (return 16 is folder 0),
// so the bus builders refuse it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/mixer/mixer_parts.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/protocol/track_send_input.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::strip_commands {

using AudioCommands = std::vector<runtime::AudioCommand>;

// A level in decibels as a linear factor: minus infinity and NaN give 0, the rest
// 10^(dB/20) limited to 0..4 (4 is about +12.04 dB).
float db_to_linear_level(float gain_db);

// The engine form of a send list, in order: each level converted, trim 1.
daw::mixer::SendList to_mixer_sends(std::span<const protocol::TrackSendInput> sends);

// The strip nodes of a track: the registry's nodes for it, then its instrument's owner node
// when that is not among them. Each id once; poisoned locks count as no entry.
std::vector<std::uint64_t> collect_track_node_ids(std::string_view track_id,
                                                  runtime::AudioEngineState& audio,
                                                  plugin_instances::PluginInstanceMap& instances);

// Where a track's sends go: nothing for "midi"; the key node for "audio"; otherwise the key
// node when the track is registered (`registered_node`), else the strip nodes.
std::vector<std::uint64_t> select_send_target_nodes(std::string_view track_id,
                                                    std::optional<std::string_view> track_kind,
                                                    std::optional<std::uint64_t> registered_node,
                                                    std::span<const std::uint64_t> strip_nodes);

// "return bus index out of range: {i}" / "folder bus index out of range: {i}".
std::string return_bus_index_out_of_range(std::uint8_t index);
std::string folder_bus_index_out_of_range(std::uint8_t index);

// Volume, pan, mute and sends of return bus `index` (four commands; no sends clears them).
daw::Result<AudioCommands> return_bus_strip_commands(
    std::uint8_t index, float gain_db, float pan, bool mute,
    std::span<const protocol::TrackSendInput> sends);

// Volume, pan, mute, solo, parent route and sends of folder bus `index` (six commands). The
// route carries `parent_index` only with `has_parent`.
daw::Result<AudioCommands> folder_bus_strip_commands(
    std::uint8_t index, bool has_parent, std::uint8_t parent_index, float gain_db, float pan,
    bool mute, bool solo, std::span<const protocol::TrackSendInput> sends);

// The values to set on a track's strip; absent ones give no command.
struct TrackStripValues {
  std::optional<float> gain_db{};
  std::optional<float> pan{};
  std::optional<bool> mute{};
  std::optional<bool> solo{};
};

// A registered track: one by-key command per present value (gain, pan, mute, solo). Otherwise
// the same values by node id for each strip node, the commands of one node together.
AudioCommands track_strip_commands(std::string_view track_id, const TrackStripValues& values,
                                   runtime::AudioEngineState& audio,
                                   plugin_instances::PluginInstanceMap& instances);

// One output command per strip node (to folder bus `folder_index`, or to the master when
// none), then one sends command per send target, each with its own copy of the list.
AudioCommands track_routing_commands(std::string_view track_id,
                                     std::optional<std::string_view> track_kind,
                                     std::optional<std::uint8_t> folder_index,
                                     std::span<const protocol::TrackSendInput> sends,
                                     runtime::AudioEngineState& audio,
                                     plugin_instances::PluginInstanceMap& instances);

// The by-node commands of a strip that is not addressed by key: for each node in order, the
// present values in the order gain, pan, mute, solo; the commands of one node together.
AudioCommands strip_node_commands(std::span<const std::uint64_t> nodes,
                                  const TrackStripValues& values);

// One node's sends command (the list as given; its copy for the node prepared here) and
// output command (to folder bus `folder`, or to the master when none).
runtime::AudioCommand node_sends_command(std::uint64_t node, daw::mixer::SendList sends);
runtime::AudioCommand node_output_command(std::uint64_t node, std::optional<std::uint8_t> folder);

}  // namespace korvanel::interface::strip_commands

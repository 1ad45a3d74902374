#pragma once

// Mixer strips as lists of audio commands, built without submitting anything. The project
// mirror concatenates the lists of every strip an edit touched and submits them as one batch,
// so the whole edit changes in the same audio block.
//
// Node rules. The engine keeps one strip record per track, under the track's own id (its
// input node id), which every node of the track plays (its clips, its instrument, its input),
// whenever it joins. So a track is addressed by its id: its values by key (the record is made
// when the track has none yet), its sends and its output at the track's own id. A "midi" track
// has no sends.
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
#include "korvanel/protocol/track_send_input.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::interface::strip_commands {

using AudioCommands = std::vector<runtime::AudioCommand>;

// A level in decibels as a linear factor: minus infinity and NaN give 0, the rest
// 10^(dB/20) limited to 0..4 (4 is about +12.04 dB).
float db_to_linear_level(float gain_db);

// The engine form of a send list, in order: each level converted, trim 1.
daw::mixer::SendList to_mixer_sends(std::span<const protocol::TrackSendInput> sends);

// Where a track's sends go: nowhere for "midi", else the track's own id.
std::optional<std::uint64_t> send_target_node(std::string_view track_id,
                                              std::optional<std::string_view> track_kind);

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

// One by-key command per present value, in the order gain, pan, mute, solo.
AudioCommands track_strip_commands(std::string_view track_id, const TrackStripValues& values);

// The track's output command (to folder bus `folder_index`, or to the master when none), then,
// when `sends` is given, its sends command (none for a "midi" track).
AudioCommands track_routing_commands(
    std::string_view track_id, std::optional<std::string_view> track_kind,
    std::optional<std::uint8_t> folder_index,
    std::optional<std::span<const protocol::TrackSendInput>> sends);

// One node's sends command (the list as given) and output command (to folder bus `folder`, or
// to the master when none).
runtime::AudioCommand node_sends_command(std::uint64_t node, daw::mixer::SendList sends);
runtime::AudioCommand node_output_command(std::uint64_t node, std::optional<std::uint8_t> folder);

}  // namespace korvanel::interface::strip_commands

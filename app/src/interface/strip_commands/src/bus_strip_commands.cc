/*
 * Implements the twelve bus and master strip commands. Each bus body first turns its index into a
 * node id, refusing any index of kFixedBusSlots or more with the range message. submit_to then
 * either passes that refusal back without submitting anything, or builds exactly one command for
 * the node and queues it on the engine. The two master commands need no index and address the
 * master directly. Bus gains and pans go out unconverted, while the master gain is converted from
 * decibels to a linear level.
 */
#include "korvanel/interface/strip_commands/bus_strip_commands.h"

#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/interface/strip_commands/strip_builders.h"

namespace korvanel::interface::strip_commands {
namespace {

namespace cmd = runtime::cmd;
using daw::audio_graph::kFixedBusSlots;

// The check comes first because a larger index would fall into the other bus family's node range
// (return 16 is folder 0).
daw::Result<std::uint64_t> return_node(std::uint8_t index) {
  if (index >= kFixedBusSlots) return daw::fail(return_bus_index_out_of_range(index));
  return daw::audio_graph::return_bus_node_id(index);
}

daw::Result<std::uint64_t> folder_node(std::uint8_t index) {
  if (index >= kFixedBusSlots) return daw::fail(folder_bus_index_out_of_range(index));
  return daw::audio_graph::folder_bus_node_id(index);
}

// The one command for the bus node, once its index is known to name a slot.
template <typename Build>
daw::Status submit_to(const daw::Result<std::uint64_t>& node, AudioEngineState& audio,
                      Build build) {
  // A refused index is the answer; build is never called and the engine sees nothing.
  if (!node) return daw::fail(node.error());
  return audio.send_audio_command(build(*node));
}

}  // namespace

daw::Status set_return_bus_gain_body(std::uint8_t index, float gain_db, AudioEngineState& audio) {
  return submit_to(return_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetVolume{gain_db, 0, node});
  });
}

daw::Status set_return_bus_pan_body(std::uint8_t index, float pan, AudioEngineState& audio) {
  return submit_to(return_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetPan{pan, 0, node});
  });
}

daw::Status set_return_bus_mute_body(std::uint8_t index, bool mute, AudioEngineState& audio) {
  return submit_to(return_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetMute{mute, node});
  });
}

// Send levels become linear factors and their trims are reset to 1 by to_mixer_sends.
daw::Status set_return_bus_sends_body(std::uint8_t index, Sends sends, AudioEngineState& audio) {
  return submit_to(return_node(index), audio, [&](std::uint64_t node) {
    return node_sends_command(node, to_mixer_sends(sends));
  });
}

daw::Status set_folder_bus_gain_body(std::uint8_t index, float gain_db, AudioEngineState& audio) {
  return submit_to(folder_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetVolume{gain_db, 0, node});
  });
}

daw::Status set_folder_bus_pan_body(std::uint8_t index, float pan, AudioEngineState& audio) {
  return submit_to(folder_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetPan{pan, 0, node});
  });
}

daw::Status set_folder_bus_mute_body(std::uint8_t index, bool mute, AudioEngineState& audio) {
  return submit_to(folder_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetMute{mute, node});
  });
}

daw::Status set_folder_bus_solo_body(std::uint8_t index, bool solo, AudioEngineState& audio) {
  return submit_to(folder_node(index), audio, [&](std::uint64_t node) {
    return runtime::AudioCommand(cmd::SetSolo{solo, node});
  });
}

daw::Status set_folder_bus_sends_body(std::uint8_t index, Sends sends, AudioEngineState& audio) {
  return submit_to(folder_node(index), audio, [&](std::uint64_t node) {
    return node_sends_command(node, to_mixer_sends(sends));
  });
}

daw::Status set_folder_bus_parent_body(std::uint8_t index, std::optional<std::uint8_t> parent,
                                       AudioEngineState& audio) {
  // The parent is only compared by the engine, which clears a route to a slot it lacks.
  return submit_to(folder_node(index), audio, [&](std::uint64_t) {
    // SetBusRoute names the folder by its index rather than its node id, so the node is ignored,
    // though the index check still applies. With no parent, the flag is false and the slot is sent
    // as 0.
    return runtime::AudioCommand(
        cmd::SetBusRoute{index, parent.has_value(), parent.value_or(std::uint8_t{0})});
  });
}

// Unlike the bus gains, the master gain is converted here: for example -6 dB gives about 0.501,
// and +20 dB gives 10, which is limited to 4.
daw::Status set_master_gain_db_body(float gain_db, AudioEngineState& audio) {
  return audio.send_audio_command(cmd::SetMasterGain{db_to_linear_level(gain_db)});
}

// The master is a fixed node, so there is no index to check.
daw::Status set_master_mute_body(bool mute, AudioEngineState& audio) {
  return audio.send_audio_command(cmd::SetMute{mute, daw::audio_graph::kMasterNodeId});
}

}  // namespace korvanel::interface::strip_commands

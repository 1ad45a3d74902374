#pragma once

// The page's twelve bus and master strip commands, synchronous, each queuing one audio
// command on the running engine (state "audio") and answering null. Arguments first:
//   set_return_bus_gain {returnIndex, gainDb}   set_return_bus_pan {returnIndex, pan}
//   set_return_bus_mute {returnIndex, mute}     set_return_bus_sends {returnIndex, sends}
//   set_folder_bus_gain {folderIndex, gainDb}   set_folder_bus_pan {folderIndex, pan}
//   set_folder_bus_mute {folderIndex, mute}     set_folder_bus_solo {folderIndex, solo}
//   set_folder_bus_sends {folderIndex, sends}
//   set_folder_bus_parent {folderIndex, parentIndex?}  (none: the folder feeds the master)
//   set_master_gain_db {gainDb}                 (10^(dB/20) in 0..4, -inf and NaN 0)
//   set_master_mute {mute}
// Bus gains and pans go to the engine as given, which limits them. A return or folder index
// of 16 or more would address a node of another bus, so it is refused ("return bus index out
// of range: {i}", "folder bus index out of range: {i}") with nothing submitted.

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/protocol/track_send_input.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::strip_commands {

using runtime::AudioEngineState;
using Sends = std::vector<protocol::TrackSendInput>;

daw::Status set_return_bus_gain_body(std::uint8_t index, float gain_db, AudioEngineState& audio);
daw::Status set_return_bus_pan_body(std::uint8_t index, float pan, AudioEngineState& audio);
daw::Status set_return_bus_mute_body(std::uint8_t index, bool mute, AudioEngineState& audio);
daw::Status set_return_bus_sends_body(std::uint8_t index, Sends sends, AudioEngineState& audio);
daw::Status set_folder_bus_gain_body(std::uint8_t index, float gain_db, AudioEngineState& audio);
daw::Status set_folder_bus_pan_body(std::uint8_t index, float pan, AudioEngineState& audio);
daw::Status set_folder_bus_mute_body(std::uint8_t index, bool mute, AudioEngineState& audio);
daw::Status set_folder_bus_solo_body(std::uint8_t index, bool solo, AudioEngineState& audio);
daw::Status set_folder_bus_sends_body(std::uint8_t index, Sends sends, AudioEngineState& audio);
daw::Status set_folder_bus_parent_body(std::uint8_t index, std::optional<std::uint8_t> parent,
                                       AudioEngineState& audio);
daw::Status set_master_gain_db_body(float gain_db, AudioEngineState& audio);
daw::Status set_master_mute_body(bool mute, AudioEngineState& audio);

namespace detail {
inline constexpr auto kReturnIndex = dispatch::arg<std::uint8_t>("returnIndex");
inline constexpr auto kFolderIndex = dispatch::arg<std::uint8_t>("folderIndex");
inline constexpr auto kGainDb = dispatch::arg<float>("gainDb");
inline constexpr auto kPan = dispatch::arg<float>("pan");
inline constexpr auto kMute = dispatch::arg<bool>("mute");
inline constexpr auto kSends = dispatch::arg<Sends>("sends");
inline constexpr auto kBusAudio = dispatch::state<AudioEngineState>("audio");
}  // namespace detail

inline constexpr auto kSetReturnBusGain =
    dispatch::sync_command("set_return_bus_gain", &set_return_bus_gain_body, detail::kReturnIndex,
                           detail::kGainDb, detail::kBusAudio);
inline constexpr auto kSetReturnBusPan =
    dispatch::sync_command("set_return_bus_pan", &set_return_bus_pan_body, detail::kReturnIndex,
                           detail::kPan, detail::kBusAudio);
inline constexpr auto kSetReturnBusMute =
    dispatch::sync_command("set_return_bus_mute", &set_return_bus_mute_body, detail::kReturnIndex,
                           detail::kMute, detail::kBusAudio);
inline constexpr auto kSetReturnBusSends =
    dispatch::sync_command("set_return_bus_sends", &set_return_bus_sends_body,
                           detail::kReturnIndex, detail::kSends, detail::kBusAudio);
inline constexpr auto kSetFolderBusGain =
    dispatch::sync_command("set_folder_bus_gain", &set_folder_bus_gain_body, detail::kFolderIndex,
                           detail::kGainDb, detail::kBusAudio);
inline constexpr auto kSetFolderBusPan =
    dispatch::sync_command("set_folder_bus_pan", &set_folder_bus_pan_body, detail::kFolderIndex,
                           detail::kPan, detail::kBusAudio);
inline constexpr auto kSetFolderBusMute =
    dispatch::sync_command("set_folder_bus_mute", &set_folder_bus_mute_body, detail::kFolderIndex,
                           detail::kMute, detail::kBusAudio);
inline constexpr auto kSetFolderBusSolo =
    dispatch::sync_command("set_folder_bus_solo", &set_folder_bus_solo_body, detail::kFolderIndex,
                           dispatch::arg<bool>("solo"), detail::kBusAudio);
inline constexpr auto kSetFolderBusSends =
    dispatch::sync_command("set_folder_bus_sends", &set_folder_bus_sends_body,
                           detail::kFolderIndex, detail::kSends, detail::kBusAudio);
inline constexpr auto kSetFolderBusParent = dispatch::sync_command(
    "set_folder_bus_parent", &set_folder_bus_parent_body, detail::kFolderIndex,
    dispatch::optional_arg<std::uint8_t>("parentIndex"), detail::kBusAudio);
inline constexpr auto kSetMasterGainDb = dispatch::sync_command(
    "set_master_gain_db", &set_master_gain_db_body, detail::kGainDb, detail::kBusAudio);
inline constexpr auto kSetMasterMute = dispatch::sync_command(
    "set_master_mute", &set_master_mute_body, detail::kMute, detail::kBusAudio);

}  // namespace korvanel::interface::strip_commands

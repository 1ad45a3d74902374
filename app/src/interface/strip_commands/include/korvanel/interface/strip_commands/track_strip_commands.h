#pragma once

// The page's eight track strip commands, synchronous, each answering null once its audio
// commands are queued on the running engine (state "audio"). Arguments first, in this order:
//   set_track_pan {trackId, pan}            set_track_gain {trackId, gainDb}
//   set_track_mute {trackId, mute}          set_track_solo {trackId, solo}
//   set_track_gain_trim {trackId, trimDb}
//   set_track_send {trackId, trackKind?, sends}          (levels 10^(dB/20) in 0..4, trims 1)
//   set_track_send_trim {trackId, trackKind?, returnIndex, trimDb}
//   set_track_folder_bus {trackId, folderIndex?}         (none: to the master)
// Each sets the track's one strip record (see strip_builders.h), which the engine makes when
// the track has none yet, so a value set before any node joins the track is what the node
// plays. A refused submission is the answer; a "midi" track's send commands submit nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/protocol/track_send_input.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::strip_commands {

using runtime::AudioEngineState;

daw::Status set_track_pan_body(std::string track_id, float pan, AudioEngineState& audio);
daw::Status set_track_gain_body(std::string track_id, float gain_db, AudioEngineState& audio);
daw::Status set_track_mute_body(std::string track_id, bool mute, AudioEngineState& audio);
daw::Status set_track_solo_body(std::string track_id, bool solo, AudioEngineState& audio);
daw::Status set_track_gain_trim_body(std::string track_id, float trim_db, AudioEngineState& audio);
daw::Status set_track_send_body(std::string track_id, std::optional<std::string> track_kind,
                                std::vector<protocol::TrackSendInput> sends,
                                AudioEngineState& audio);
daw::Status set_track_send_trim_body(std::string track_id, std::optional<std::string> track_kind,
                                     std::uint8_t return_index, float trim_db,
                                     AudioEngineState& audio);
daw::Status set_track_folder_bus_body(std::string track_id,
                                      std::optional<std::uint8_t> folder_index,
                                      AudioEngineState& audio);

namespace detail {
inline constexpr auto kTrackId = dispatch::arg<std::string>("trackId");
inline constexpr auto kTrackKind = dispatch::optional_arg<std::string>("trackKind");
inline constexpr auto kAudio = dispatch::state<AudioEngineState>("audio");
}  // namespace detail

inline constexpr auto kSetTrackPan =
    dispatch::sync_command("set_track_pan", &set_track_pan_body, detail::kTrackId,
                           dispatch::arg<float>("pan"), detail::kAudio);
inline constexpr auto kSetTrackGain =
    dispatch::sync_command("set_track_gain", &set_track_gain_body, detail::kTrackId,
                           dispatch::arg<float>("gainDb"), detail::kAudio);
inline constexpr auto kSetTrackMute =
    dispatch::sync_command("set_track_mute", &set_track_mute_body, detail::kTrackId,
                           dispatch::arg<bool>("mute"), detail::kAudio);
inline constexpr auto kSetTrackSolo =
    dispatch::sync_command("set_track_solo", &set_track_solo_body, detail::kTrackId,
                           dispatch::arg<bool>("solo"), detail::kAudio);
inline constexpr auto kSetTrackGainTrim =
    dispatch::sync_command("set_track_gain_trim", &set_track_gain_trim_body, detail::kTrackId,
                           dispatch::arg<float>("trimDb"), detail::kAudio);
inline constexpr auto kSetTrackSend = dispatch::sync_command(
    "set_track_send", &set_track_send_body, detail::kTrackId, detail::kTrackKind,
    dispatch::arg<std::vector<protocol::TrackSendInput>>("sends"), detail::kAudio);
inline constexpr auto kSetTrackSendTrim = dispatch::sync_command(
    "set_track_send_trim", &set_track_send_trim_body, detail::kTrackId, detail::kTrackKind,
    dispatch::arg<std::uint8_t>("returnIndex"), dispatch::arg<float>("trimDb"), detail::kAudio);
inline constexpr auto kSetTrackFolderBus =
    dispatch::sync_command("set_track_folder_bus", &set_track_folder_bus_body, detail::kTrackId,
                           dispatch::optional_arg<std::uint8_t>("folderIndex"), detail::kAudio);

}  // namespace korvanel::interface::strip_commands

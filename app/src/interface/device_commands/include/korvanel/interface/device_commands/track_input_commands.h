#pragma once

// The page's track input commands:
//   set_track_input {args: SetTrackInputArgs}                     sync  -> null
//     resolves the input against a copy of the input port table, builds the source and taps
//     (a failed build is logged and the track goes on with nothing), queues one audio command
//     per tap, then installs the source on the track's mixer input node.
//   remove_track_input_runtime {args: RemoveTrackInputRuntimeArgs}  sync  -> null
//   destroy_track_runtime_owner {args: RemoveTrackInputRuntimeArgs} async -> null
//     retires the views of the track's plug-ins (none can be open yet), then tears down the
//     track's input runtime and forgets the track.
// An engine that is not running only skips the audio commands of the removals.

#include <cstdint>
#include <memory>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/engine_config/plugin_instance_map.h"
#include "korvanel/protocol/track_input_args.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::interface::device_commands {

using runtime::AudioEngineState;
using runtime::RealMixerInputSourceFactory;

// The shared release of a track's hardware input, as removal paths call it: the factory's
// error as its display text.
daw::Status release_track_input(RealMixerInputSourceFactory& factory, const std::string& track_id);

// What a track's mixer input node plays from now on. An instrument node takes the source as
// its audio input (no source clears it); any other node carries it as its own source, and no
// source removes that (the node keeps its strip).
runtime::AudioCommand track_input_install_command(std::uint64_t node,
                                                  std::unique_ptr<daw::MixerSource> source,
                                                  bool instrument);

daw::Status set_track_input_body(protocol::SetTrackInputArgs args, AudioEngineState& audio,
                                 RealMixerInputSourceFactory& factory);
daw::Status remove_track_input_runtime_body(protocol::RemoveTrackInputRuntimeArgs args,
                                            AudioEngineState& audio,
                                            RealMixerInputSourceFactory& factory);
dispatch::Task<daw::Status> destroy_track_runtime_owner_body(
    protocol::RemoveTrackInputRuntimeArgs args, std::shared_ptr<AudioEngineState> audio,
    std::shared_ptr<RealMixerInputSourceFactory> factory,
    std::shared_ptr<engine_config::PluginInstanceMap> instances);

namespace detail {
inline constexpr auto kAudioState = dispatch::state<AudioEngineState>("audioState");
inline constexpr auto kInputFactory = dispatch::state<RealMixerInputSourceFactory>("inputFactory");
}  // namespace detail

inline constexpr auto kSetTrackInput = dispatch::sync_command(
    "set_track_input", &set_track_input_body, dispatch::arg<protocol::SetTrackInputArgs>("args"),
    detail::kAudioState, detail::kInputFactory);
inline constexpr auto kRemoveTrackInputRuntime =
    dispatch::sync_command("remove_track_input_runtime", &remove_track_input_runtime_body,
                           dispatch::arg<protocol::RemoveTrackInputRuntimeArgs>("args"),
                           detail::kAudioState, detail::kInputFactory);
inline constexpr auto kDestroyTrackRuntimeOwner =
    dispatch::async_command("destroy_track_runtime_owner", &destroy_track_runtime_owner_body,
                            dispatch::arg<protocol::RemoveTrackInputRuntimeArgs>("args"),
                            dispatch::shared_state<AudioEngineState>("audioState"),
                            dispatch::shared_state<RealMixerInputSourceFactory>("inputFactory"),
                            dispatch::shared_state<engine_config::PluginInstanceMap>("instances"));

}  // namespace korvanel::interface::device_commands

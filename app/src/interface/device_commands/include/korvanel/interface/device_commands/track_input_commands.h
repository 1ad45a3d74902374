#pragma once

// The page's track input commands:
//   set_track_input {args: SetTrackInputArgs}                     sync  -> null
//     under the runtime lock held shared: resolves the input against a copy of the input
//     port table, answers at once when the track already has that input, builds the source
//     and its taps (a failed build is logged and the track goes on with an empty route),
//     taps the nodes it reads, wires the source into the track's mixer input node (or an
//     instrument track's plug-in owner node) with its key link, meter and folder output, and
//     remembers the input. An input that would read the track's own output, directly or
//     through a chain of track taps, is refused.
//   remove_track_input_runtime {args: RemoveTrackInputRuntimeArgs}  sync  -> null
//     under the runtime lock and the plug-in operation gate: empties the track's input in the
//     running engine, then releases the hardware input and the remembered input.
//   destroy_track_runtime_owner {args: RemoveTrackInputRuntimeArgs} async -> null
//     on a blocking worker: the track's runtime owner torn down through the view retirement
//     runner with the runtime lock shared (track_owner_teardown.h).
// An engine that is not running only skips the audio commands of the removals.

#include <cstdint>
#include <memory>
#include <string>

#include "daw/core/expected.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/protocol/track_input_args.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::interface::device_commands {

using runtime::AudioEngineState;
using runtime::RealMixerInputSourceFactory;

// The shared release of a track's input, as every removal path calls it: the input hub's
// share (its error as the display text), then the remembered input, which goes even when the
// hub's release failed. The first failure is the answer.
daw::Status release_track_input(AudioEngineState& audio, RealMixerInputSourceFactory& factory,
                                const std::string& track_id);

// What a track's mixer input node plays from now on. An instrument node takes the source as
// its audio input (no source clears it); any other node carries it as its own source, and no
// source removes that (the node keeps its strip).
runtime::AudioCommand track_input_install_command(std::uint64_t node,
                                                  std::unique_ptr<daw::MixerSource> source,
                                                  bool instrument);

daw::Status set_track_input_body(protocol::SetTrackInputArgs args, AudioEngineState& audio,
                                 daw::mixer::MeterRegistry& meters,
                                 plugin_instances::PluginInstanceMap& instances,
                                 RealMixerInputSourceFactory& factory);
daw::Status remove_track_input_runtime_body(protocol::RemoveTrackInputRuntimeArgs args,
                                            AudioEngineState& audio,
                                            plugin_instances::PluginInstanceMap& instances,
                                            RealMixerInputSourceFactory& factory);
inline constexpr std::string_view kTrackTeardownJobFailure = "track runtime teardown task failed: ";
// The teardown reaches the other plug-in registries, the window registry and application,
// the engine thread and the retire queue as the application manages them.
dispatch::Task<daw::Status> destroy_track_runtime_owner_body(
    protocol::RemoveTrackInputRuntimeArgs args, std::shared_ptr<AudioEngineState> audio,
    std::shared_ptr<RealMixerInputSourceFactory> factory,
    std::shared_ptr<plugin_instances::PluginInstanceMap> instances, dispatch::AppHandle& app);

namespace detail {
inline constexpr auto kTrackInputAudio = dispatch::state<AudioEngineState>("audio");
inline constexpr auto kTrackInputInstances =
    dispatch::state<plugin_instances::PluginInstanceMap>("instanceMap");
inline constexpr auto kTrackInputFactory = dispatch::state<RealMixerInputSourceFactory>("factory");
}  // namespace detail

inline constexpr auto kSetTrackInput = dispatch::sync_command(
    "set_track_input", &set_track_input_body, dispatch::arg<protocol::SetTrackInputArgs>("args"),
    detail::kTrackInputAudio, dispatch::state<daw::mixer::MeterRegistry>("meterRegistry"),
    detail::kTrackInputInstances, detail::kTrackInputFactory);
inline constexpr auto kRemoveTrackInputRuntime =
    dispatch::sync_command("remove_track_input_runtime", &remove_track_input_runtime_body,
                           dispatch::arg<protocol::RemoveTrackInputRuntimeArgs>("args"),
                           detail::kTrackInputAudio, detail::kTrackInputInstances,
                           detail::kTrackInputFactory);
inline constexpr auto kDestroyTrackRuntimeOwner = dispatch::async_command(
    "destroy_track_runtime_owner", &destroy_track_runtime_owner_body,
    dispatch::arg<protocol::RemoveTrackInputRuntimeArgs>("args"),
    dispatch::shared_state<AudioEngineState>("audioState"),
    dispatch::shared_state<RealMixerInputSourceFactory>("inputFactory"),
    dispatch::shared_state<plugin_instances::PluginInstanceMap>("instances"), dispatch::app());

}  // namespace korvanel::interface::device_commands

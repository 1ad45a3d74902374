#pragma once

// The four commands that keep the engine's live audio clips in step with the page's
// arrangement. Each turns the page's wish into one job for one clip, run on a blocking
// worker in the clip's turn of the process's clip sequencer:
//   register_audio_clip {input}          sync  -> null at once; a failure later arrives as
//                                                 "audio:clip-register-error"
//   unregister_audio_clip {clipId}       sync  -> null at once
//   update_audio_clip_placement {input}  sync  -> null at once; the outcome is discarded
//   update_audio_clip_shape {input}      async -> null when the job is done, or its error
// Registration, unregistration and placement take their turn before they answer, so jobs of
// one clip run in the order in which the page sent them.

#include <string>

#include "daw/core/expected.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/protocol/audio_clip_records.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::media_commands {

daw::Status register_audio_clip_body(protocol::RegisterAudioClipInput input,
                                     runtime::AudioEngineState& state,
                                     daw::mixer::MeterRegistry& meters, dispatch::AppHandle& app);
daw::Status unregister_audio_clip_body(std::string clip_id, runtime::AudioEngineState& state,
                                       dispatch::AppHandle& app);
daw::Status update_audio_clip_placement_body(protocol::UpdateAudioClipPlacementInput input,
                                             runtime::AudioEngineState& state,
                                             dispatch::AppHandle& app);
dispatch::Task<daw::Status> update_audio_clip_shape_body(protocol::UpdateAudioClipShapeInput input,
                                                         runtime::AudioEngineState& state,
                                                         dispatch::AppHandle& app);

inline constexpr auto kRegisterAudioClip = dispatch::sync_command(
    "register_audio_clip", &register_audio_clip_body,
    dispatch::arg<protocol::RegisterAudioClipInput>("input"),
    dispatch::state<runtime::AudioEngineState>("state"),
    dispatch::state<daw::mixer::MeterRegistry>("meterRegistry"), dispatch::app());
inline constexpr auto kUnregisterAudioClip = dispatch::sync_command(
    "unregister_audio_clip", &unregister_audio_clip_body, dispatch::arg<std::string>("clipId"),
    dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());
inline constexpr auto kUpdateAudioClipPlacement =
    dispatch::sync_command("update_audio_clip_placement", &update_audio_clip_placement_body,
                           dispatch::arg<protocol::UpdateAudioClipPlacementInput>("input"),
                           dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());
inline constexpr auto kUpdateAudioClipShape =
    dispatch::async_command("update_audio_clip_shape", &update_audio_clip_shape_body,
                            dispatch::arg<protocol::UpdateAudioClipShapeInput>("input"),
                            dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());

}  // namespace korvanel::interface::media_commands

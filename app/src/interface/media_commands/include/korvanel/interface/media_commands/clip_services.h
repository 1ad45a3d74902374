#pragma once

// What the clip-region commands read through: the process's decoded-audio cache, the
// application's folders and the managed engine state's sample rate (48000 while no engine
// runs).

#include "korvanel/audio/media/clip_command_services.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::media_commands {

// The services borrow `app` and `engine`, which outlive every command.
audio::media::ClipCommandServices clip_command_services(dispatch::AppHandle& app,
                                                        const runtime::AudioEngineState& engine);

}  // namespace korvanel::interface::media_commands

#pragma once

// audio_set_engine_config {config: EngineConfigInput}, asynchronous: applies the whole audio
// set-up with the least change it needs and answers {routingDiagnostics}. The body runs in
// the command's task and blocks it while devices are listed and the runtime restarts. It
// takes the managed `AudioEngineState` (state "state"); a restart also reaches, when they are
// managed, the input factory (every hardware input released), the panic monitor table and
// the plug-in instance map (emptied), the meters (the new mixer reports into them) and the
// engine thread (its delay compensation cleared). A restart first retires every plug-in
// editor (plugin_retirement/engine_config_retirement.h), on a blocking worker.

#include "daw/core/expected.h"
#include "korvanel/protocol/engine_config_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/routing/routing_replies.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::device_commands {

inline constexpr std::string_view kEngineConfigJobFailure = "engine config task failed: ";

dispatch::Task<daw::Result<routing::EngineConfigReply>> audio_set_engine_config_command(
    protocol::EngineConfigInput config, runtime::AudioEngineState& state, dispatch::AppHandle& app);

inline constexpr auto kAudioSetEngineConfig =
    dispatch::async_command("audio_set_engine_config", &audio_set_engine_config_command,
                            dispatch::arg<protocol::EngineConfigInput>("config"),
                            dispatch::state<runtime::AudioEngineState>("state"), dispatch::app());

}  // namespace korvanel::interface::device_commands

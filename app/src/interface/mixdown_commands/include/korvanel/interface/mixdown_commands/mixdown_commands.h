#pragma once

// The page's mixdown commands:
//   export_audio_mixdown {path, project, options?}  async -> {"status", "path", "totalFrames",
//                                                           "sampleRate"}
//   export_audio_mixdown_cancel {}                  sync  -> null
// The render runs on a blocking worker and sends "mixdown:progress" while it runs; cancel
// only asks the running render to stop and answers at once.

#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/protocol/mixdown_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/mixdown_commands/mixdown_state.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::mixdown_commands {

dispatch::Task<daw::Result<protocol::MixdownExportResult>> export_audio_mixdown_body(
    std::string path, project::Project project,
    std::optional<protocol::MixdownExportOptions> options, MixdownState& state,
    runtime::AudioEngineState& engine, infra::plugin::PluginHostState& plugin_host,
    dispatch::AppHandle& app);

daw::Status export_audio_mixdown_cancel_body(MixdownState& state);

inline constexpr auto kExportAudioMixdown = dispatch::async_command(
    "export_audio_mixdown", &export_audio_mixdown_body, dispatch::arg<std::string>("path"),
    dispatch::arg<project::Project>("project"),
    dispatch::optional_arg<protocol::MixdownExportOptions>("options"),
    dispatch::state<MixdownState>("state"), dispatch::state<runtime::AudioEngineState>("engine"),
    dispatch::state<infra::plugin::PluginHostState>("pluginHost"), dispatch::app());

inline constexpr auto kExportAudioMixdownCancel =
    dispatch::sync_command("export_audio_mixdown_cancel", &export_audio_mixdown_cancel_body,
                           dispatch::state<MixdownState>("state"));

}  // namespace korvanel::interface::mixdown_commands

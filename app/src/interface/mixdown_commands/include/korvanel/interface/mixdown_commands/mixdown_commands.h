/*
 * Declares the coroutine bodies of the four page commands and binds each to its dispatch entry.
 * The descriptors list the page's argument names in the same order as the body's parameters,
 * followed by the injected states. The three render commands share one MixdownState, so the gate
 * and the cancel flag work across mixdown, stems and bounce. Cancel is synchronous and touches
 * only that state.
 */
#pragma once

// The page's mixdown commands:
//   export_audio_mixdown {path, project, options?}  async -> {"status", "path", "totalFrames",
//                                                           "sampleRate"}
//   export_track_stems {dir, project, options?}     async -> {"status", "dir", "stems",
//                                                           "sampleRate"}
//   bounce_clips_to_audio {project, trackId, clipIds, startBeat, endBeat, clipName?,
//                          projectPath?, tailSeconds?}
//                                                   async -> {"status", "trackId", "clip"?,
//                                                           "sampleRate"}
//   export_audio_mixdown_cancel {}                  sync  -> null
// Each render runs on a blocking worker under the one gate of offline renders; the mixdown
// and the stems send "mixdown:progress" while they run. Cancel only asks the running render
// to stop and answers at once.

#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/protocol/mixdown_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/mixdown_commands/mixdown_state.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::mixdown_commands {

// Renders the whole mix, or the given range, into one file at `path`.
dispatch::Task<daw::Result<protocol::MixdownExportResult>> export_audio_mixdown_body(
    std::string path, project::Project project,
    std::optional<protocol::MixdownExportOptions> options, MixdownState& state,
    runtime::AudioEngineState& engine, infra::plugin::PluginHostState& plugin_host,
    dispatch::AppHandle& app);

// Renders one file per stem into `dir`, under the same options and gate as the full mixdown.
dispatch::Task<daw::Result<protocol::StemsExportResult>> export_track_stems_body(
    std::string dir, project::Project project,
    std::optional<protocol::MixdownExportOptions> options, MixdownState& state,
    runtime::AudioEngineState& engine, infra::plugin::PluginHostState& plugin_host,
    dispatch::AppHandle& app);

// Renders the listed clips of one track into a new application-folder file and answers with the
// clip to place.
dispatch::Task<daw::Result<protocol::BounceClipsResult>> bounce_clips_to_audio_body(
    project::Project project, std::string track_id, std::vector<std::string> clip_ids,
    double start_beat, double end_beat, std::optional<std::string> clip_name,
    std::optional<std::string> project_path, std::optional<double> tail_seconds,
    MixdownState& state, runtime::AudioEngineState& engine,
    infra::plugin::PluginHostState& plugin_host, dispatch::AppHandle& app);

// Sets the cancel flag only while a render holds the gate.
daw::Status export_audio_mixdown_cancel_body(MixdownState& state);

// The order of arguments and states must match `export_audio_mixdown_body`'s parameter list
// exactly.
inline constexpr auto kExportAudioMixdown = dispatch::async_command(
    "export_audio_mixdown", &export_audio_mixdown_body, dispatch::arg<std::string>("path"),
    dispatch::arg<project::Project>("project"),
    dispatch::optional_arg<protocol::MixdownExportOptions>("options"),
    dispatch::state<MixdownState>("state"), dispatch::state<runtime::AudioEngineState>("engine"),
    dispatch::state<infra::plugin::PluginHostState>("pluginHost"), dispatch::app());

inline constexpr auto kExportTrackStems = dispatch::async_command(
    "export_track_stems", &export_track_stems_body, dispatch::arg<std::string>("dir"),
    dispatch::arg<project::Project>("project"),
    dispatch::optional_arg<protocol::MixdownExportOptions>("options"),
    dispatch::state<MixdownState>("state"), dispatch::state<runtime::AudioEngineState>("engine"),
    dispatch::state<infra::plugin::PluginHostState>("pluginHost"), dispatch::app());

// `clipName`, `projectPath` and `tailSeconds` are optional; a missing tail falls back to the
// track-based default in bounce_tail_seconds.
inline constexpr auto kBounceClipsToAudio = dispatch::async_command(
    "bounce_clips_to_audio", &bounce_clips_to_audio_body,
    dispatch::arg<project::Project>("project"), dispatch::arg<std::string>("trackId"),
    dispatch::arg<std::vector<std::string>>("clipIds"), dispatch::arg<double>("startBeat"),
    dispatch::arg<double>("endBeat"), dispatch::optional_arg<std::string>("clipName"),
    dispatch::optional_arg<std::string>("projectPath"),
    dispatch::optional_arg<double>("tailSeconds"), dispatch::state<MixdownState>("state"),
    dispatch::state<runtime::AudioEngineState>("engine"),
    dispatch::state<infra::plugin::PluginHostState>("pluginHost"), dispatch::app());

// Needs no page arguments, only the shared gate state.
inline constexpr auto kExportAudioMixdownCancel =
    dispatch::sync_command("export_audio_mixdown_cancel", &export_audio_mixdown_cancel_body,
                           dispatch::state<MixdownState>("state"));

}  // namespace korvanel::interface::mixdown_commands

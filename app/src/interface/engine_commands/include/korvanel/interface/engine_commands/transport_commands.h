#pragma once

// The page's transport commands, all synchronous. Each takes the managed `Engine` (state
// "engine"), queues one engine command and answers null as soon as it is queued, without
// waiting for the engine thread:
//   transport_play {}                                  Transport play
//   transport_pause {}                                 Transport pause
//   transport_seek {beats}                             Transport seek
//   transport_set_loop {enabled, start, end}           Transport setLoopRange
//   transport_dispatch {cmd: TransportCommand}         the transport-command path with cmd
//   audio_transport_play {startBeat, bpm}              the path with playFromPosition
//   audio_transport_seek {beat, bpm}                   the path with seek
//   audio_transport_pause {}, audio_transport_stop {}  the path with pause, stop
//   transport_initial_snapshot {}                      -> the latest TransportSnapshot
//   engine_play_note {trackId, pitch, velocity}        PlayNote
//   engine_stop_note {trackId, pitch}                  StopNote
//   send_program_change {trackId, bankMsb?, bankLsb?, program}  SendProgramChange
//   automation_set_read_enabled {enabled}              SetAutomationReadEnabled
// The state is looked up before the arguments, except for audio_transport_play and
// audio_transport_seek, which decode their arguments first. bpm must be given but is not
// carried. Values go on unchanged: no range check beyond the argument types.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "daw/transport/transport_snapshot.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/session/transport_command.h"

namespace korvanel::interface::engine_commands {

using runtime::Engine;
using runtime::TransportCommand;

inline constexpr std::string_view kProjectPayloadRefused =
    "transport_dispatch does not accept project payloads; use the project mirror "
    "(project_mirror_install_snapshot / project_mirror_apply_delta) or "
    "transport_load_project_and_seek";

// The transport-command path: a project-carrying command is refused (and dropped) without
// touching the engine; any other goes as `Transport`. The answer is that of the send.
daw::Status send_transport_command(Engine& engine, TransportCommand command);

daw::Status transport_play_body(Engine& engine);
daw::Status transport_pause_body(Engine& engine);
daw::Status transport_seek_body(Engine& engine, double beats);
daw::Status transport_set_loop_body(Engine& engine, bool enabled, double start, double end);
daw::Status transport_dispatch_body(Engine& engine, TransportCommand command);
daw::Status audio_transport_play_body(double start_beat, float bpm, Engine& engine);
daw::Status audio_transport_seek_body(double beat, float bpm, Engine& engine);
daw::Status audio_transport_pause_body(Engine& engine);
daw::Status audio_transport_stop_body(Engine& engine);
daw::Result<daw::transport::TransportSnapshot> transport_initial_snapshot_body(Engine& engine);
daw::Status engine_play_note_body(Engine& engine, std::string track_id, std::uint8_t pitch,
                                  std::uint8_t velocity);
daw::Status engine_stop_note_body(Engine& engine, std::string track_id, std::uint8_t pitch);
daw::Status send_program_change_body(Engine& engine, std::string track_id,
                                     std::optional<std::uint8_t> bank_msb,
                                     std::optional<std::uint8_t> bank_lsb, std::uint8_t program);
daw::Status automation_set_read_enabled_body(Engine& engine, bool enabled);

namespace detail {
using dispatch::arg;
using dispatch::optional_arg;
using dispatch::state;
using dispatch::sync_command;
inline constexpr auto kEngine = state<Engine>("engine");
}  // namespace detail

inline constexpr auto kTransportPlay =
    detail::sync_command("transport_play", &transport_play_body, detail::kEngine);
inline constexpr auto kTransportPause =
    detail::sync_command("transport_pause", &transport_pause_body, detail::kEngine);
inline constexpr auto kTransportSeek = detail::sync_command(
    "transport_seek", &transport_seek_body, detail::kEngine, detail::arg<double>("beats"));
inline constexpr auto kTransportSetLoop = detail::sync_command(
    "transport_set_loop", &transport_set_loop_body, detail::kEngine, detail::arg<bool>("enabled"),
    detail::arg<double>("start"), detail::arg<double>("end"));
inline constexpr auto kTransportDispatch =
    detail::sync_command("transport_dispatch", &transport_dispatch_body, detail::kEngine,
                         detail::arg<TransportCommand>("cmd"));
inline constexpr auto kAudioTransportPlay = detail::sync_command(
    "audio_transport_play", &audio_transport_play_body, detail::arg<double>("startBeat"),
    detail::arg<float>("bpm"), detail::kEngine);
inline constexpr auto kAudioTransportSeek =
    detail::sync_command("audio_transport_seek", &audio_transport_seek_body,
                         detail::arg<double>("beat"), detail::arg<float>("bpm"), detail::kEngine);
inline constexpr auto kAudioTransportPause =
    detail::sync_command("audio_transport_pause", &audio_transport_pause_body, detail::kEngine);
inline constexpr auto kAudioTransportStop =
    detail::sync_command("audio_transport_stop", &audio_transport_stop_body, detail::kEngine);
inline constexpr auto kTransportInitialSnapshot = detail::sync_command(
    "transport_initial_snapshot", &transport_initial_snapshot_body, detail::kEngine);
inline constexpr auto kEnginePlayNote =
    detail::sync_command("engine_play_note", &engine_play_note_body, detail::kEngine,
                         detail::arg<std::string>("trackId"), detail::arg<std::uint8_t>("pitch"),
                         detail::arg<std::uint8_t>("velocity"));
inline constexpr auto kEngineStopNote =
    detail::sync_command("engine_stop_note", &engine_stop_note_body, detail::kEngine,
                         detail::arg<std::string>("trackId"), detail::arg<std::uint8_t>("pitch"));
inline constexpr auto kSendProgramChange = detail::sync_command(
    "send_program_change", &send_program_change_body, detail::kEngine,
    detail::arg<std::string>("trackId"), detail::optional_arg<std::uint8_t>("bankMsb"),
    detail::optional_arg<std::uint8_t>("bankLsb"), detail::arg<std::uint8_t>("program"));
inline constexpr auto kAutomationSetReadEnabled =
    detail::sync_command("automation_set_read_enabled", &automation_set_read_enabled_body,
                         detail::kEngine, detail::arg<bool>("enabled"));

}  // namespace korvanel::interface::engine_commands

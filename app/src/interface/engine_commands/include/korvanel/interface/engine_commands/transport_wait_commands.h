#pragma once

// The two transport commands that wait for the engine thread to have carried them out, both
// asynchronous: the engine command goes with a one-answer channel, and a blocking worker
// waits for the answer without a time limit (the engine answers after the snapshot of the
// turn that applied it), so neither the command thread nor the task threads block.
//   transport_stop {}                                       -> null
//   transport_load_project_and_seek {project, positionBeats} -> null, whatever became of the
//                                                               project's runtime build
// A send the engine refuses answers the send's text; an engine thread that ends before it
// answers gives "engine worker disconnected before command completion". Other families'
// commands that wait for the engine's answer go through `await_engine_reply`.

#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::engine_commands {

inline constexpr std::string_view kEngineWorkerDisconnected =
    "engine worker disconnected before command completion";

// Waits on a blocking worker, without a time limit, for the answer to a command `sent` with a
// reply channel; a failed send answers its text.
dispatch::Task<daw::Status> await_engine_reply(
    daw::Result<runtime::ReplyReceiver<runtime::EngineReply>> sent, dispatch::AppHandle& app);

dispatch::Task<daw::Status> transport_stop_body(runtime::Engine& engine, dispatch::AppHandle& app);
dispatch::Task<daw::Status> transport_load_project_and_seek_body(runtime::Engine& engine,
                                                                 project::Project project,
                                                                 double position_beats,
                                                                 dispatch::AppHandle& app);

inline constexpr auto kTransportStop =
    dispatch::async_command("transport_stop", &transport_stop_body,
                            dispatch::state<runtime::Engine>("engine"), dispatch::app());
inline constexpr auto kTransportLoadProjectAndSeek = dispatch::async_command(
    "transport_load_project_and_seek", &transport_load_project_and_seek_body,
    dispatch::state<runtime::Engine>("engine"), dispatch::arg<project::Project>("project"),
    dispatch::arg<double>("positionBeats"), dispatch::app());

}  // namespace korvanel::interface::engine_commands

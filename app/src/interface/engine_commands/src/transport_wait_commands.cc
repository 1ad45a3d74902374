/*
 * Sends a transport command to the engine with a reply channel and turns the engine's answer into
 * a task result. await_engine_reply hands the blocking receive to an engine-command job on the
 * app's async runtime, so the caller's coroutine only awaits the job. A failed send is returned at
 * once and no job is scheduled. Stop and load-project-and-seek both go through send_and_wait,
 * which adds only the send before the shared wait.
 */
#include "korvanel/interface/engine_commands/transport_wait_commands.h"

#include <string>
#include <utility>

#include "korvanel/interface/dispatch/completion_jobs.h"

namespace korvanel::interface::engine_commands {
namespace {

namespace tc = runtime::transport_command;

// Blocks, with no time limit, until the engine answers after the turn that applied the
// command; an engine side gone without answering is a disconnect.
daw::Status wait_engine_command_completion(runtime::ReplyReceiver<runtime::EngineReply>& receiver) {
  auto received = receiver.receive();
  // A Value status that carries no value is treated like any other non-value outcome: the
  // disconnect text.
  if (received.status != runtime::ReceiveStatus::Value || !received.value) {
    return daw::fail(std::string(kEngineWorkerDisconnected));
  }
  return std::move(*received.value);
}

dispatch::Task<daw::Status> send_and_wait(runtime::Engine& engine, dispatch::AppHandle& app,
                                          runtime::TransportCommand command) {
  return await_engine_reply(engine.send_transport_with_reply(std::move(command)), app);
}

}  // namespace

dispatch::Task<daw::Status> await_engine_reply(
    daw::Result<runtime::ReplyReceiver<runtime::EngineReply>> sent, dispatch::AppHandle& app) {
  if (!sent) co_return daw::fail(std::move(sent).error());
  // Named: GCC 12 mishandles temporaries inside a co_await expression.
  auto job = dispatch::await_engine_command_job(
      app.async_runtime(), [receiver = std::move(sent).value()]() mutable -> daw::Status {
        return wait_engine_command_completion(receiver);
      });
  co_return co_await job;
}

dispatch::Task<daw::Status> transport_stop_body(runtime::Engine& engine, dispatch::AppHandle& app) {
  return send_and_wait(engine, app, tc::Stop{});
}

dispatch::Task<daw::Status> transport_load_project_and_seek_body(runtime::Engine& engine,
                                                                 project::Project project,
                                                                 double position_beats,
                                                                 dispatch::AppHandle& app) {
  return send_and_wait(engine, app, tc::LoadProjectAndSeek{std::move(project), position_beats});
}

}  // namespace korvanel::interface::engine_commands

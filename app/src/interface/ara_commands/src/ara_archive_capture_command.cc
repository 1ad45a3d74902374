/*
 * Runs the archive capture command off the command's frame. The bindings, the purpose, the shared
 * registry and the capture gate are moved into a blocking job on the app's async runtime, and the
 * coroutine resumes with that job's result.
 */
#include "korvanel/interface/ara_commands/ara_archive_capture_command.h"

#include <utility>

#include "korvanel/interface/dispatch/async_runtime.h"

namespace korvanel::interface::ara_commands {

dispatch::Task<daw::Result<std::vector<project::AraArchiveCaptureResult>>>
plugin_ara_capture_archives_body(std::vector<protocol::AraArchiveCaptureBinding> bindings,
                                 project::AraArchiveCapturePurpose purpose,
                                 std::shared_ptr<ara::AraBridgeRuntimeRegistry> registry,
                                 std::shared_ptr<project::AraArchiveCaptureGate> gate,
                                 dispatch::AppHandle& app) {
  using Results = std::vector<project::AraArchiveCaptureResult>;
  // The job owns its references: the registry and the gate outlive the command's frame.
  auto job = dispatch::run_blocking_job<daw::Result<Results>>(
      app.async_runtime(), kAraCaptureWorkerFailure,
      [bindings = std::move(bindings), purpose, registry = std::move(registry),
       gate = std::move(gate)]() -> daw::Result<Results> {
        // Per the tests, a run that finds the gate taken answers every binding captureBusy at once
        // instead of waiting.
        return project::run_ara_archive_capture(*gate, bindings, purpose, *registry);
      });
  // Per the tests, a worker that throws rejects the command with text that starts with
  // kAraCaptureWorkerFailure and contains the exception's message.
  co_return co_await std::move(job);
}

}  // namespace korvanel::interface::ara_commands

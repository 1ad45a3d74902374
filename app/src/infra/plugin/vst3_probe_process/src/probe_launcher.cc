/*
 * Runs one probe child for a bundle and turns how it ended into a ProbeResult. run_bundle_probe
 * resolves the executable, starts the child, reads both streams, waits, kills and reaps, and then
 * checks cancel, timeout and exit status before parsing the reply. probe_bundle_with_retry repeats
 * a run only after a failed exit. probe_relocate_candidate runs it with no cancel flag and
 * converts the error to text.
 */
#include "korvanel/infra/plugin/probe_launcher.h"

#include <sys/wait.h>

#include <array>
#include <string>

#include "daw/core/system_error_text.h"
#include "daw/core/utf8.h"
#include "korvanel/infra/plugin/probe_protocol.h"
#include "probe_child_process.h"

namespace korvanel::infra::plugin {
namespace {

bool cancel_requested(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace

ProbeResult run_bundle_probe(const std::filesystem::path& bundle, const std::atomic<bool>* cancel,
                             const ProbeLaunchOptions& options) {
  // A scan cancelled already starts no child, and its error has empty stderr text.
  if (cancel_requested(cancel)) return daw::Unexpected(ProbeError::cancelled({}));
  std::filesystem::path executable = options.executable;
  if (executable.empty()) {
    auto own = probe_executable_path();
    if (!own) return daw::Unexpected(ProbeError::executable(own.error()));
    executable = std::move(*own);
  }

  // Argument 0 is the executable, so the child's mode flag, command and bundle sit at indexes 1 to
  // 3, as the probe mode checks.
  const std::array<std::string, 4> args = {executable.string(), std::string(kProbeModeFlag),
                                           std::string(kScanBundleMode), bundle.string()};
  auto started = ProbeChild::start(executable, args);
  if (!started) return daw::Unexpected(ProbeError::spawn(started.error()));
  ProbeChild& child = *started;
  // Called before the readers start, while the pipes are not yet read.
  if (options.on_started) options.on_started(child.pid());

  auto out_reader =
      PipeReader::start(child.take_stdout(), kPipeCaptureLimit, PipeReader::Keep::newest);
  // On these early returns, the ProbeChild destructor kills and reaps the child.
  if (!out_reader) return daw::Unexpected(ProbeError::spawn(out_reader.error()));
  auto err_reader =
      PipeReader::start(child.take_stderr(), kPipeCaptureLimit, PipeReader::Keep::newest);
  if (!err_reader) return daw::Unexpected(ProbeError::spawn(err_reader.error()));

  const ChildWaitEnd end = child.wait(cancel, options.time_limit);
  // Killing the group first means finish() below drains pipes whose writers are gone, so it cannot
  // wait on a live process.
  const int status = child.kill_probe_child();
  const std::string out = (*out_reader)->finish();
  // Only stderr is repaired here; parse_probe_reply repairs stdout itself.
  const std::string err = daw::make_valid_utf8((*err_reader)->finish());

  switch (end) {
    case ChildWaitEnd::cancelled:
      return daw::Unexpected(ProbeError::cancelled(err));
    case ChildWaitEnd::timed_out:
      return daw::Unexpected(ProbeError::timeout(options.time_limit));
    case ChildWaitEnd::wait_failed:
      return daw::Unexpected(ProbeError::wait(daw::system_error_text(child.wait_error())));
    case ChildWaitEnd::exited:
      break;
  }
  // After an exit, `status` is the child's own, so a nonzero code such as 74 (write failed)
  // becomes process_exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return daw::Unexpected(ProbeError::process_exit(describe_exit_status(status), err));
  }
  return parse_probe_reply(out);
}

ProbeResult probe_bundle_with_retry(const std::filesystem::path& bundle,
                                    const std::atomic<bool>* cancel,
                                    const ProbeLaunchOptions& options) {
  ProbeResult first = run_bundle_probe(bundle, cancel, options);
  // Only a failed exit is retried, at most once, and never after a cancel. Timeouts and protocol
  // errors are returned as they are.
  if (first || first.error().kind() != ProbeError::Kind::ProcessExit || cancel_requested(cancel)) {
    return first;
  }
  return run_bundle_probe(bundle, cancel, options);
}

daw::Expected<std::vector<daw::plugin::PluginInfo>, daw::AudioEngineError> probe_relocate_candidate(
    const std::filesystem::path& bundle, const ProbeLaunchOptions& options) {
  // No cancel flag is passed, so only the time limit can stop this probe. Any ProbeError reaches
  // the caller as I/O text.
  ProbeResult result = probe_bundle_with_retry(bundle, nullptr, options);
  if (!result) return daw::Unexpected(daw::AudioEngineError::io(result.error().to_string()));
  return std::move(*result);
}

}  // namespace korvanel::infra::plugin

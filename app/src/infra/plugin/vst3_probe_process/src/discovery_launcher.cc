/*
 * Runs the discover-bundles child and turns its end into a bundle list or a PluginScanError. The
 * cancel flag is checked first, the executable is chosen, and roots that are not valid UTF-8 are
 * refused before anything starts. The child is then started with the request JSON as its last
 * argument, and both pipes are read on threads while it is waited on. Whatever the wait's end, the
 * child is killed and both readers are finished before anything is judged. The wait's end, the
 * reply size, the exit status and the parsed reply then decide the result, in that order.
 */
#include "korvanel/infra/plugin/discovery_launcher.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "daw/core/system_error_text.h"
#include "daw/core/utf8.h"
#include "korvanel/infra/plugin/probe_error.h"
#include "korvanel/infra/plugin/probe_protocol.h"
#include "probe_child_process.h"

namespace korvanel::infra::plugin {
namespace {

// "exit code: N" for a child that exited, "signal N" for one a signal ended.
std::string discovery_exit_text(int status) {
  // A signal is checked first, since WEXITSTATUS has no meaning for a child a signal ended.
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit code: " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

daw::Expected<std::vector<std::filesystem::path>, PluginScanError> run_discovery_child(
    const DiscoveryRequestWire& request, const std::atomic<bool>* cancel,
    const ProbeLaunchOptions& options) {
  using Failure = daw::Unexpected<PluginScanError>;
  // A cancel already set returns before any process is started.
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
    return Failure(PluginScanError::cancelled());
  }
  std::filesystem::path executable = options.executable;
  if (executable.empty()) {
    auto own = probe_executable_path();
    if (!own) return Failure(PluginScanError::discovery_failed(own.error()));
    executable = std::move(*own);
  }
  // One root that is not valid UTF-8 fails the whole run before the child starts.
  for (const std::string& root : request.roots) {
    if (!daw::is_valid_utf8(root)) {
      return Failure(PluginScanError::discovery_failed("path contains invalid UTF-8 characters"));
    }
  }

  // Argument 0 is the executable itself, and the whole request travels as the fourth argument.
  const std::array<std::string, 4> args = {executable.string(), std::string(kProbeModeFlag),
                                           std::string(kDiscoverBundlesMode), request.to_json()};
  auto started = ProbeChild::start(executable, args);
  if (!started) return Failure(PluginScanError::discovery_failed(started.error()));
  ProbeChild& child = *started;
  if (options.on_started) options.on_started(child.pid());

  // One byte more than the limit is kept so that an overlong reply can be told apart. With
  // max_reply_bytes 100, 101 bytes are kept, and 101 > 100 reports the limit. The cap is held
  // below the size_t maximum so the + 1 cannot wrap.
  const std::uint64_t reply_cap =
      std::min<std::uint64_t>(request.max_reply_bytes, std::numeric_limits<std::size_t>::max() - 1);
  auto out_reader = PipeReader::start(child.take_stdout(), static_cast<std::size_t>(reply_cap) + 1,
                                      PipeReader::Keep::first);
  if (!out_reader) return Failure(PluginScanError::discovery_failed(out_reader.error()));
  auto err_reader =
      PipeReader::start(child.take_stderr(), kDiscoveryStderrLimit, PipeReader::Keep::first);
  if (!err_reader) return Failure(PluginScanError::discovery_failed(err_reader.error()));

  // The wait blocks until the child exits, the cancel flag is seen, the time limit passes or
  // waiting itself fails.
  const ChildWaitEnd end = child.wait(cancel, options.time_limit);
  // The group is killed and its status taken on every path, before the readers are finished and
  // before the wait's end is judged.
  const int status = child.kill_probe_child();
  const std::string out = (*out_reader)->finish();
  const std::string err = (*err_reader)->finish();

  // Only an exited child goes on to have its output judged; the other ends return here regardless
  // of the output.
  switch (end) {
    case ChildWaitEnd::cancelled:
      return Failure(PluginScanError::cancelled());
    case ChildWaitEnd::timed_out:
      return Failure(PluginScanError::discovery_failed("discovery child did not finish within " +
                                                       seconds_text(options.time_limit) + " s"));
    case ChildWaitEnd::wait_failed:
      return Failure(PluginScanError::discovery_failed(daw::system_error_text(child.wait_error())));
    case ChildWaitEnd::exited:
      break;
  }
  // The size is judged before the exit status, so an oversized reply reports the limit even when
  // the child also failed.
  if (out.size() > request.max_reply_bytes) {
    return Failure(PluginScanError::discovery_limit(std::string(kDiscoveryReplyBytesLimit),
                                                    request.max_reply_bytes));
  }
  // A non-zero exit or a signal fails with the child's standard error, made valid UTF-8, appended
  // to the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Failure(PluginScanError::discovery_failed("discovery child exited " +
                                                     discovery_exit_text(status) + ": " +
                                                     daw::make_valid_utf8(err)));
  }
  auto reply = discovery_reply_from_json_bytes(out);
  if (!reply) {
    return Failure(
        PluginScanError::discovery_failed("malformed discovery reply: " + reply.error()));
  }
  // A failure reply from the child carries its own code and limit, which become a DiscoveryLimit
  // error.
  if (auto* failure = std::get_if<DiscoveryFailure>(&*reply)) {
    return Failure(PluginScanError::discovery_limit(std::move(failure->code), failure->limit));
  }
  auto& bundles = std::get<DiscoverySuccess>(*reply).bundles;
  return std::vector<std::filesystem::path>(bundles.begin(), bundles.end());
}

}  // namespace korvanel::infra::plugin

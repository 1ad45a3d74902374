#include "korvanel/infra/plugin/probe_child_mode.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "daw/core/utf8.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "korvanel/infra/plugin/discovery.h"
#include "korvanel/infra/plugin/probe_protocol.h"
#include "probe_child_process.h"

namespace korvanel::infra::plugin {
namespace {

std::vector<std::string> own_command_line() {
  std::string bytes;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char chunk[4096];
  for (;;) {
    const ::ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    args.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// A probe child must not outlive its parent: a hanging plug-in would stay behind for good.
void follow_parent() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the line above; the child then belongs to another.
  if (const char* parent = std::getenv(kProbeParentVariable); parent != nullptr) {
    if (std::to_string(::getppid()) != parent) std::_Exit(1);
  }
}

// A closed standard stream gets /dev/null read-only in its place: writes to it fail as they
// should, and no file a plug-in opens can become our standard output.
void hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int invalid_invocation(std::string_view reason) {
  std::cerr << "[plugin-scan-probe] invalid invocation: " << reason << '\n';
  return kProbeExitUsage;
}

int run_discovery(const std::string& request_text) {
  if (!daw::is_valid_utf8(request_text)) return invalid_invocation("malformed discovery request");
  auto request = DiscoveryRequestWire::from_json_text(request_text);
  if (!request) return invalid_invocation("malformed discovery request");
  return discover_bundles(std::move(*request), std::cout, std::cerr);
}

}  // namespace

std::optional<int> run_plugin_scan_probe_if_requested() {
  const std::vector<std::string> args = own_command_line();
  return run_plugin_scan_probe_if_requested(args);
}

std::optional<int> run_plugin_scan_probe_if_requested(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != kProbeModeFlag) return std::nullopt;
  follow_parent();
  hold_standard_streams();
  // A parent that stopped reading gives a write error (exit 74), not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  if (args.size() < 3) return invalid_invocation("missing command");
  const std::string& mode = args[2];
  if (mode == kScanBundleMode) {
    if (args.size() < 4) return invalid_invocation("missing bundle path");
    if (args.size() > 4) return invalid_invocation("unexpected trailing arguments");
    return run_scan_bundle_child(args[3]);
  }
  if (mode == kDiscoverBundlesMode) {
    if (args.size() < 4) return invalid_invocation("missing discovery request");
    if (args.size() > 4) return invalid_invocation("unexpected trailing arguments");
    return run_discovery(args[3]);
  }
  return invalid_invocation("unknown command: " + daw::make_valid_utf8(mode));
}

int run_scan_bundle_child(const std::filesystem::path& bundle) {
  ProbeEnvelope envelope;
  if (auto plugins = daw::vst3::scan_vst3_bundle(bundle)) {
    envelope.outcome = ProbeSuccess{std::move(*plugins)};
  } else {
    envelope.outcome = ProbeFailure{plugins.error().to_string()};
  }
  auto text = encode_probe_envelope(envelope);
  if (!text) {
    std::cerr << "[plugin-scan-probe] encode envelope failed: " << text.error() << '\n';
    return kProbeExitEncodeFailed;
  }
  // The leading line feed starts the envelope on a line of its own even after plug-in
  // output without a line end.
  std::string line;
  line.reserve(text->size() + 2);
  line += '\n';
  line += *text;
  line += '\n';
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (std::fflush(stdout) != 0 || !written) {
    std::cerr << "[plugin-scan-probe] write envelope failed\n";
    return kProbeExitWriteFailed;
  }
  return kProbeExitOk;
}

}  // namespace korvanel::infra::plugin

#pragma once

// The parent side of bundle discovery: the probe program (or, without one beside it, the
// program's own executable; see ProbeLaunchOptions) runs as a "discover-bundles" child with the request on its command line, watched together with the
// scan's cancel flag and a time limit, and its reply becomes the list of bundles or a
// PluginScanError. The child's process group is killed when it is over, as for a probe.
//
// Kept of the child's output: the first maxReplyBytes + 1 bytes of standard output, the
// first 64 KiB of standard error. A request longer than the system's argument limit fails
// to start ("Argument list too long").

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/discovery.h"
#include "korvanel/infra/plugin/plugin_scan_error.h"
#include "korvanel/infra/plugin/probe_launcher.h"

namespace korvanel::infra::plugin {

inline constexpr std::size_t kDiscoveryStderrLimit = 65'536;

// The bundles of the request's roots, or Cancelled, DiscoveryLimit or DiscoveryFailed.
// `cancel` may be null; it is only read.
daw::Expected<std::vector<std::filesystem::path>, PluginScanError> run_discovery_child(
    const DiscoveryRequestWire& request, const std::atomic<bool>* cancel,
    const ProbeLaunchOptions& options = {});

}  // namespace korvanel::infra::plugin

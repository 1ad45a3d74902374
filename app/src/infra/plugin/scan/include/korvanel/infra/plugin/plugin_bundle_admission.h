#pragma once

// Which bundles a creation may load into this process. Plug-in ids arrive from the page (and
// through the MCP bridge behind it), so a path alone must not load arbitrary code: only
// bundles whose name ends in ".vst3" are loaded, and one that is neither in the plug-in list
// nor under a scan root is first probed in a child (crash or hang stay there). A bundle that
// does not exist passes: the host then reports it missing, loading nothing.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/probe_launcher.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kNotAVst3Bundle = "plugin bundle is not a .vst3 bundle: ";
inline constexpr std::string_view kUnknownBundleProbeFailed = "unknown plugin bundle failed its probe: ";

struct BundleAdmissionOptions {
  // The folders a scan searches (plugin_scan_roots of this process when the set-up builds it).
  std::vector<std::filesystem::path> scan_roots;
  // The probe child and its time limit.
  ProbeLaunchOptions probe;
};

// The roots of this process's scan, with the launcher's defaults.
BundleAdmissionOptions default_bundle_admission_options();

// Succeeds when the bundle may be loaded; otherwise the refusal's text: kNotAVst3Bundle +
// path, or kUnknownBundleProbeFailed + the probe's text. Runs the probe on the calling thread.
daw::Status admit_plugin_bundle(PluginCacheState& cache, const daw::plugin::PluginIdentifier& identifier,
                                const BundleAdmissionOptions& options);

}  // namespace korvanel::infra::plugin

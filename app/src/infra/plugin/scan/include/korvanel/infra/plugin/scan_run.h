#pragma once

// One scan run: loads the previous cache, lists the bundles of the roots in a discovery
// child, and for each bundle in order skips it (the user's skip set, or the pending file of a
// run that did not finish), carries its current cache entry over, or probes it in a child.
// Gives the new plug-in list, the failed bundles and the new cache file; writes nothing but
// the pending file.
//
// Up to `parallel_probes` bundles are probed at once. Everything observable keeps bundle
// order: progress is reported before each bundle starts (with completed = its index), the
// failed items and entries come in bundle order, the pending file lists the bundles being
// probed, and a cancel ends every running child.

#include <atomic>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_scan_error.h"
#include "korvanel/infra/plugin/scan_roots.h"
#include "korvanel/infra/plugin/scan_service.h"
#include "korvanel/infra/plugin/scan_types.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kSkippedByUserReason = "skipped by user";
inline constexpr std::string_view kAutoSkippedReason =
    "previous scan did not finish for this plug-in (auto-skipped; use Retry)";
inline constexpr std::string_view kMetadataUnavailableReason = "metadata unavailable";

// min(8, hardware threads), at least 1.
unsigned default_parallel_probes();

daw::Expected<ScanRunOutput, PluginScanError> run_plugin_scan(
    const ScanRunRequest& request, const std::atomic<bool>& cancel, ScanProgressReporter& reporter,
    const ScanRootsEnvironment& environment);

// The runner the scan command hands to the service; reads the roots' environment per run.
class PluginScanRunner final : public ScanRunner {
 public:
  PluginScanRunner() = default;
  // A fixed environment (tests, benchmarks).
  explicit PluginScanRunner(ScanRootsEnvironment environment)
      : environment_(std::move(environment)) {}

  daw::Expected<ScanRunOutput, PluginScanError> run(const ScanRunRequest& request,
                                                    const std::atomic<bool>& cancel,
                                                    ScanProgressReporter& reporter) override;

 private:
  std::optional<ScanRootsEnvironment> environment_;
};

}  // namespace korvanel::infra::plugin

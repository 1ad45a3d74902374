/*
 * Builds PluginScanError values and renders them as the scan's error text. Each factory fills the
 * shared text and number fields according to its kind, and to_string joins them in that kind's
 * format.
 */
#include "korvanel/infra/plugin/plugin_scan_error.h"

#include <utility>

namespace korvanel::infra::plugin {

PluginScanError PluginScanError::discovery_limit(std::string code, std::uint64_t limit) {
  return PluginScanError(Kind::DiscoveryLimit, std::move(code), limit);
}

PluginScanError PluginScanError::discovery_failed(std::string message) {
  return PluginScanError(Kind::DiscoveryFailed, std::move(message));
}

PluginScanError PluginScanError::cache_commit(std::string message) {
  return PluginScanError(Kind::CacheCommit, std::move(message));
}

// The run id goes into the number field and the phase into the text field. shutdown_timeout(7,
// "drain") renders as "shutdown-timeout:7:drain".
PluginScanError PluginScanError::shutdown_timeout(std::uint64_t run_id, std::string phase) {
  return PluginScanError(Kind::ShutdownTimeout, std::move(phase), run_id);
}

std::string PluginScanError::to_string() const {
  switch (kind_) {
    case Kind::Cancelled:
      return "cancelled";
    case Kind::DiscoveryLimit:
      // The code, then the limit: code "discovery_entry_limit" with 200000 gives
      // "discovery_entry_limit:200000".
      return text_ + ":" + std::to_string(number_);
    case Kind::DiscoveryFailed:
      return text_;
    case Kind::CacheCommit:
      return "cache-commit:" + text_;
    case Kind::ShutdownTimeout:
      return "shutdown-timeout:" + std::to_string(number_) + ":" + text_;
  }
  return {};
}

}  // namespace korvanel::infra::plugin

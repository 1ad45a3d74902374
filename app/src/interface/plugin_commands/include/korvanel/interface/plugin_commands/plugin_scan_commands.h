#pragma once

// The page's plug-in list and scan commands:
//   plugin_list_available                                   -> [PluginInfo, ...]
//   plugin_scan_status                                      -> {"running","cancelRequested"}
//   plugin_scan_cancel                                      -> null
//   plugin_scan_start {rescanAll, skipPaths?, forceRescanPaths?, extraDirs?}  -> null
// A started run reports only through the four scan events to the page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/scan_service.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::plugin_commands {

using infra::plugin::PluginCacheState;
using infra::plugin::PluginScanService;

struct PluginScanStatusReply {
  bool running = false;
  bool cancel_requested = false;
  bool operator==(const PluginScanStatusReply&) const = default;
};

constexpr auto json_record(PluginScanStatusReply*) {
  using daw::json::field;
  return daw::json::record<PluginScanStatusReply>(
      "PluginScanStatusReply", field("running", &PluginScanStatusReply::running),
      field("cancelRequested", &PluginScanStatusReply::cancel_requested));
}

// "plugin_cache.json" in the application data folder; the folder's error text otherwise.
daw::Result<std::filesystem::path> app_plugin_cache_path(const dispatch::AppHandle& app);

// The request the start command builds: its fixed discovery limits, no symbolic links.
infra::plugin::ScanRunRequest plugin_scan_request(std::filesystem::path cache_path, bool rescan_all,
                                                  std::vector<std::string> skip_paths,
                                                  std::vector<std::string> force_rescan_paths,
                                                  std::vector<std::string> extra_dirs);

// Raises the scan events to every window of the page; a failure to emit is dropped. The
// application handle outlives every run (the service is shut down before it goes).
std::shared_ptr<infra::plugin::ScanEventSink> app_scan_event_sink(dispatch::AppHandle& app);

daw::Result<std::vector<daw::plugin::PluginInfo>> plugin_list_available_body(
    PluginCacheState& cache_state);
daw::Result<PluginScanStatusReply> plugin_scan_status_body(PluginScanService& scan_service);
daw::Status plugin_scan_cancel_body(PluginScanService& scan_service);
daw::Status plugin_scan_start_body(std::shared_ptr<PluginScanService> scan_service,
                                   std::shared_ptr<PluginCacheState> cache_state,
                                   dispatch::AppHandle& app, bool rescan_all,
                                   std::optional<std::vector<std::string>> skip_paths,
                                   std::optional<std::vector<std::string>> force_rescan_paths,
                                   std::optional<std::vector<std::string>> extra_dirs);

inline constexpr auto kPluginListAvailable =
    dispatch::sync_command("plugin_list_available", &plugin_list_available_body,
                           dispatch::state<PluginCacheState>("cacheState"));
inline constexpr auto kPluginScanStatus =
    dispatch::sync_command("plugin_scan_status", &plugin_scan_status_body,
                           dispatch::state<PluginScanService>("scanService"));
inline constexpr auto kPluginScanCancel =
    dispatch::sync_command("plugin_scan_cancel", &plugin_scan_cancel_body,
                           dispatch::state<PluginScanService>("scanService"));
inline constexpr auto kPluginScanStart = dispatch::sync_command(
    "plugin_scan_start", &plugin_scan_start_body,
    dispatch::shared_state<PluginScanService>("scanService"),
    dispatch::shared_state<PluginCacheState>("cacheState"), dispatch::app(),
    dispatch::arg<bool>("rescanAll"), dispatch::optional_arg<std::vector<std::string>>("skipPaths"),
    dispatch::optional_arg<std::vector<std::string>>("forceRescanPaths"),
    dispatch::optional_arg<std::vector<std::string>>("extraDirs"));

}  // namespace korvanel::interface::plugin_commands

/*
 * Turns the page's plug-in list and scan commands into calls on the shared cache state and scan
 * service. Listing, status and cancel go straight to their service or helper.
 * plugin_scan_start_body first resolves the cache file path and refuses if the application data
 * folder is unavailable. Otherwise it builds a request with the fixed discovery limits and hands
 * the service a new runner, an event sink that emits to the application, and a committer that
 * shares the cache state. Progress and results then reach the page only through the emitted
 * events.
 */
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"

#include "korvanel/infra/plugin/plugin_cache_file.h"
#include "korvanel/infra/plugin/scan_events.h"
#include "korvanel/infra/plugin/scan_run.h"

namespace korvanel::interface::plugin_commands {

namespace fs = std::filesystem;
using namespace infra::plugin;

namespace {

// Moves each string into a path in the same order; an empty list gives an empty list.
std::vector<fs::path> as_paths(std::vector<std::string> texts) {
  std::vector<fs::path> out;
  out.reserve(texts.size());
  for (std::string& text : texts)
    out.emplace_back(std::move(text));
  return out;
}

}  // namespace

// The folder's error text is passed on unchanged.
daw::Result<fs::path> app_plugin_cache_path(const dispatch::AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return daw::fail(folder.error());
  return *folder / kPluginCacheFileName;
}

ScanRunRequest plugin_scan_request(fs::path cache_path, bool rescan_all,
                                   std::vector<std::string> skip_paths,
                                   std::vector<std::string> force_rescan_paths,
                                   std::vector<std::string> extra_dirs) {
  ScanRunRequest request;
  request.cache_path = std::move(cache_path);
  request.extra_dirs = as_paths(std::move(extra_dirs));
  request.skip_paths = as_paths(std::move(skip_paths));
  request.force_rescan_paths = as_paths(std::move(force_rescan_paths));
  // The limits are this module's constants; nothing from the page changes them.
  request.max_entries = kScanMaxEntries;
  request.max_depth = kScanMaxDepth;
  request.max_bundles = kScanMaxBundles;
  request.max_reply_bytes = kScanMaxReplyBytes;
  request.follow_directory_symlinks = false;
  request.rescan_all = rescan_all;
  return request;
}

// Captures app by reference, and each emit's result is discarded.
std::shared_ptr<ScanEventSink> app_scan_event_sink(dispatch::AppHandle& app) {
  return std::make_shared<EmittingScanEventSink>(
      [&app](std::string_view name, const std::string& payload) { (void)app.emit(name, payload); });
}

daw::Result<std::vector<daw::plugin::PluginInfo>> plugin_list_available_body(
    PluginCacheState& cache_state) {
  return list_available_plugins(cache_state);
}

daw::Result<PluginScanStatusReply> plugin_scan_status_body(PluginScanService& scan_service) {
  const PluginScanStatus status = scan_service.status();
  return PluginScanStatusReply{status.running, status.cancel_requested};
}

// Answers success whether or not a run was going.
daw::Status plugin_scan_cancel_body(PluginScanService& scan_service) {
  scan_service.cancel();
  return {};
}

daw::Status plugin_scan_start_body(std::shared_ptr<PluginScanService> scan_service,
                                   std::shared_ptr<PluginCacheState> cache_state,
                                   dispatch::AppHandle& app, bool rescan_all,
                                   std::optional<std::vector<std::string>> skip_paths,
                                   std::optional<std::vector<std::string>> force_rescan_paths,
                                   std::optional<std::vector<std::string>> extra_dirs) {
  // Resolved before anything is built, so a missing data folder refuses the start with that
  // folder's error text.
  auto cache_path = app_plugin_cache_path(app);
  if (!cache_path) return daw::fail(cache_path.error());
  // An omitted optional list becomes an empty one.
  ScanRunRequest request = plugin_scan_request(
      *cache_path, rescan_all, std::move(skip_paths).value_or(std::vector<std::string>{}),
      std::move(force_rescan_paths).value_or(std::vector<std::string>{}),
      std::move(extra_dirs).value_or(std::vector<std::string>{}));
  // The committer holds the cache path and shares ownership of cache_state, so both outlive this
  // call for the run.
  auto committer = std::make_shared<PluginScanCommit>(*cache_path, std::move(cache_state));
  // A fresh runner for every start; if the service refuses, its error is passed back as the
  // command's failure.
  auto started = scan_service->start(std::move(request), std::make_shared<PluginScanRunner>(),
                                     app_scan_event_sink(app), std::move(committer));
  if (!started) return daw::fail(started.error());
  return {};
}

}  // namespace korvanel::interface::plugin_commands

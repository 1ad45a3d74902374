#pragma once

// What a plug-in scan run is asked to do and what it gives back.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/plugin_cache_file.h"
#include "korvanel/infra/plugin/probe_launcher.h"

namespace korvanel::infra::plugin {

// The discovery limits the scan command always uses.
inline constexpr std::uint64_t kScanMaxEntries = 200'000;
inline constexpr std::uint64_t kScanMaxDepth = 64;
inline constexpr std::uint64_t kScanMaxBundles = 20'000;
inline constexpr std::uint64_t kScanMaxReplyBytes = 4'194'304;

struct ScanRunRequest {
  // The cache file; the pending file lives beside it.
  std::filesystem::path cache_path;
  // Folders searched besides the standard ones.
  std::vector<std::filesystem::path> extra_dirs;
  std::vector<std::filesystem::path> skip_paths;
  // Probed even when their cached entry is current.
  std::vector<std::filesystem::path> force_rescan_paths;
  std::uint64_t max_entries = kScanMaxEntries;
  std::uint64_t max_depth = kScanMaxDepth;
  std::uint64_t max_bundles = kScanMaxBundles;
  std::uint64_t max_reply_bytes = kScanMaxReplyBytes;
  bool follow_directory_symlinks = false;
  // Probe every bundle, ignoring current entries.
  bool rescan_all = false;
  // The children's executable and time limit.
  ProbeLaunchOptions probe_options;
  // Bundles probed at once; 0 takes min(4, hardware threads). 1 probes one after another.
  unsigned parallel_probes = 0;
};

struct ScanProgress {
  std::string current_path;
  std::uint32_t total = 0;
  std::uint32_t completed = 0;
  bool operator==(const ScanProgress&) const = default;
};

struct ScanFailedItem {
  std::filesystem::path path;
  std::string reason;
  bool operator==(const ScanFailedItem&) const = default;
};

struct ScanRunOutput {
  // The new list of known plug-ins, in bundle order.
  std::vector<daw::plugin::PluginInfo> plugins;
  // The bundles that gave no plug-ins, in bundle order.
  std::vector<ScanFailedItem> failed;
  // The new cache file, committed as it is.
  PluginCacheFile payload;
};

}  // namespace korvanel::infra::plugin

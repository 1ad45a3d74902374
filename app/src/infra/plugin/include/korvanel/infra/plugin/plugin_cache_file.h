#pragma once

// The plug-in cache file, "plugin_cache.json" in the application data folder (version 4):
// for every bundle the last scan saw, its fingerprint and the plug-in classes it holds or
// the reason it gave none. Pretty JSON:
//   {"version": 4, "scannedAtIso": "...", "entries": [PluginCacheBundleEntry, ...]}
// On reading "scannedAtIso" and "entries" may be left out; [version, scannedAtIso, entries]
// is read too.
//
// Loading never writes and never fails: a file that is missing or unreadable gives the empty
// cache silently, one that does not parse or holds another version gives it with one
// "[plugin_cache] " line. Saving writes the whole text to a uniquely named temporary file
// beside the target, flushes it, renames it over the target and flushes the folder, so a
// reader sees the old file or the new one. Every save, and every load-change-save through
// update_plugin_cache_file, runs under one lock of the process: a scan commit, a capability
// write-back and a relocation never interleave their loads and saves.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "daw/plugin_api/plugin_cache_entry.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/platform/folder_resolver.h"

namespace korvanel::infra::plugin {

inline constexpr std::uint32_t kPluginCacheVersion = 4;
inline constexpr std::string_view kPluginCacheFileName = "plugin_cache.json";

struct PluginCacheFile {
  std::uint32_t version = kPluginCacheVersion;
  // When the scan that wrote the file had gone through its bundles (scan_timestamp_now);
  // kept as loaded, never interpreted.
  std::string scanned_at_iso;
  // In the order the scan produced them.
  std::vector<daw::plugin::PluginCacheBundleEntry> entries;

  static PluginCacheFile load(const std::filesystem::path& path);
  // The file system's text on failure, or kInvalidUtf8PathError for an entry path that is
  // not UTF-8 (nothing is written then).
  daw::Status save(const std::filesystem::path& path) const;
  // The pretty text save writes.
  daw::Result<std::string> to_json() const;

  bool operator==(const PluginCacheFile&) const = default;
};

constexpr auto json_record(PluginCacheFile*) {
  using daw::json::field;
  using F = PluginCacheFile;
  return daw::json::record<F>("PluginCacheFile", field("version", &F::version),
                              field("scannedAtIso", &F::scanned_at_iso).or_default(),
                              field("entries", &F::entries).or_default());
}

// Loads the file, lets `change` edit the cache and saves it when `change` gives true, all
// under the process's cache lock. Gives whether it saved, or the save's error text.
daw::Result<bool> update_plugin_cache_file(const std::filesystem::path& path,
                                           const std::function<bool(PluginCacheFile&)>& change);

// The application data folder joined with "plugin_cache.json"; the resolver's text
// ("unknown path") when there is no such folder. Creates nothing.
daw::Result<std::filesystem::path> plugin_cache_path(const platform::AppFolderResolver& folders);

struct BundleFingerprint {
  // Modification time in whole milliseconds since 1970 (0 before), and the size.
  std::uint64_t mtime_ms = 0;
  std::uint64_t size_bytes = 0;
  bool operator==(const BundleFingerprint&) const = default;
};

// A folder bundle is fingerprinted by its module file "Contents/x86_64-linux/<stem>.so" when
// there is one: replacing the module changes neither the folder's time nor its size. Any
// other bundle by the path itself (links followed). None when it cannot be read.
std::optional<BundleFingerprint> bundle_fingerprint(const std::filesystem::path& bundle);

// Whether a cached entry describes the bundle as it is: the same path (compared as paths)
// and the same fingerprint. A bundle without a fingerprint has no current entry.
bool is_current_entry(const daw::plugin::PluginCacheBundleEntry& entry, std::string_view bundle,
                      const std::optional<BundleFingerprint>& fingerprint);

// Now in UTC as RFC 3339 ("2026-12-14T13:30:00.123+00:00"): a fraction of 3, 6 or 9 digits
// only when the time has one.
std::string scan_timestamp_now();
// The same text for a time given in seconds and nanoseconds since 1970.
std::string format_scan_timestamp(std::int64_t seconds, std::uint32_t nanoseconds);

// Writes probed capabilities into the first record (entries in order, plug-ins in order)
// whose identifier has exactly this path and class id. True when the cache changed and
// should be saved; unprobed capabilities are never written.
bool plugin_capability_entry_update(PluginCacheFile& cache,
                                    const daw::plugin::PluginIdentifier& identifier,
                                    const daw::plugin::PluginCapabilities& capabilities);

}  // namespace korvanel::infra::plugin

#pragma once

// One scanned bundle of the plug-in cache file: where it is, its fingerprint (modification
// time and size), the plug-in classes found in it and the reason it gave none.
//
// JSON: {"path", "mtimeMs", "sizeBytes", "plugins", "error"}, all five always written
// ("plugins" as [] when empty, "error" as null when none), or the array of the values. On
// reading "plugins" and "error" may be left out (none), and "error" may be null.
//
// The path is kept as the bytes the file system gave. Such bytes need not be UTF-8, and a
// JSON file holding them could not be read back, so writing an entry goes through
// `write_bundle_entry`, which refuses such a path before writing anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "daw/core/json/writer.h"
#include "daw/plugin_api/plugin_info.h"

namespace daw::plugin {

struct PluginCacheBundleEntry {
  std::string path;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  std::uint64_t mtime_ms = 0;
  std::uint64_t size_bytes = 0;
  std::vector<PluginInfo> plugins;
  std::optional<std::string> error;

  bool operator==(const PluginCacheBundleEntry&) const = default;
};

constexpr auto json_record(PluginCacheBundleEntry*) {
  using daw::json::field;
  using E = PluginCacheBundleEntry;
  return daw::json::record<E>("PluginCacheBundleEntry", field("path", &E::path),
                              field("mtimeMs", &E::mtime_ms), field("sizeBytes", &E::size_bytes),
                              field("plugins", &E::plugins).or_default(),
                              field("error", &E::error).or_default());
}

inline constexpr std::string_view kInvalidUtf8PathError = "path contains invalid UTF-8 characters";

// Writes `entry` as the next value of `writer` in the writer's layout. A path that is not
// valid UTF-8 fails with kInvalidUtf8PathError and nothing is written; a sink failure (the
// capped document's size cap) is returned as it came.
Status write_bundle_entry(daw::json::Writer& writer, const PluginCacheBundleEntry& entry);

// The entry alone in the pretty layout into a capped sink.
Status write_bundle_entry_pretty(daw::json::CappedDocumentWriter& sink,
                                 const PluginCacheBundleEntry& entry);

}  // namespace daw::plugin

/*
 * Loads, saves and edits the plugin cache file, and gives a scan what it needs to tell whether a
 * cached bundle entry still matches the disk. Loading reads the whole file into a parser block and
 * parses it in place. A missing file, a parse error or a version mismatch all give an empty cache,
 * so a load never fails. Saving writes pretty JSON atomically under one process-wide mutex, which
 * update_plugin_cache_file also holds across its whole load-change-save. Fingerprints take the
 * modification time and size of the bundle's module file, or of the bundle path itself when the
 * module cannot be found.
 */
#include "korvanel/infra/plugin/plugin_cache_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "daw/core/json/io.h"
#include "daw/core/json/writer.h"
#include "daw/core/log.h"
#include "daw/core/path_compare.h"
#include "daw/core/utf8.h"
#include "korvanel/platform/atomic_file.h"
#include "korvanel/platform/dir_ops.h"

namespace korvanel::infra::plugin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogPrefix = "[plugin_cache] ";

// Every save and every load-change-save of the process, whichever file it names.
std::mutex& cache_file_mutex() {
  // A function-local static, built on first use, so every caller shares the same mutex.
  static std::mutex mutex;
  return mutex;
}

// Used only in log text; the path is repaired so the line stays valid UTF-8.
std::string display(const fs::path& path) {
  return daw::make_valid_utf8(path.native());
}

// The whole file in a block the JSON parser can take over without a copy (room for its
// padding after the text), or none when it cannot be read for any reason.
struct FileBytes {
  daw::json::Block block;
  std::size_t size = 0;
};

std::optional<FileBytes> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The size is only a hint (the file may grow); one byte more lets the end be seen at once.
  struct stat info {};
  // 4096 is the starting size when fstat fails or reports no size, as it does for files that
  // report zero bytes but still give data.
  std::size_t capacity = 4096;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    // For a file of 1000 bytes the capacity is 1001. The first read returns 1000, the next read
    // returns 0, and the loop ends without growing the block.
    capacity = static_cast<std::size_t>(info.st_size) + 1;
  }
  FileBytes bytes{daw::json::allocate_block(capacity + daw::json::kParsePadding), 0};
  for (;;) {
    // When the block is full, the capacity doubles and the bytes read so far are copied over. The
    // parse padding is added on top of every capacity.
    if (bytes.size == capacity) {
      capacity *= 2;
      daw::json::Block larger = daw::json::allocate_block(capacity + daw::json::kParsePadding);
      std::memcpy(larger.get(), bytes.block.get(), bytes.size);
      bytes.block = std::move(larger);
    }
    const ::ssize_t got = ::read(fd, bytes.block.get() + bytes.size, capacity - bytes.size);
    if (got < 0) {
      // A read interrupted by a signal is retried; any other error gives up on the file.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // a folder fails here (EISDIR)
    }
    if (got == 0) break;
    bytes.size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

// The cache in the file's bytes, or the reader's text with its position.
daw::Result<PluginCacheFile> parse_cache(FileBytes bytes) {
  // The view is taken before the block moves into the document, and it stays valid because the
  // document keeps the same bytes. It is used only to turn an error offset into a position in the
  // text.
  const std::string_view text(bytes.block.get(), bytes.size);  // owned by the document below
  auto document = daw::json::Document::parse_in_place(std::move(bytes.block), bytes.size);
  if (!document) return daw::fail(std::move(document).error());
  daw::json::ReadContext context(daw::json::ReadMode::text);
  PluginCacheFile cache;
  if (!daw::json::Codec<PluginCacheFile>::read(document->root(), cache, context)) {
    return daw::fail(
        daw::json::with_text_position(std::move(context.error), text, context.error_position));
  }
  return cache;
}

// The caller must already hold cache_file_mutex. The temporary file gets a unique name, so two
// saves never write to the same temporary file.
daw::Status save_locked(const PluginCacheFile& cache, const fs::path& path) {
  auto text = cache.to_json();
  if (!text) return daw::fail(std::move(text).error());
  return platform::write_file_atomic(
      path, *text, {platform::kPrivateFolderMode, platform::TemporaryName::unique});
}

// The name without its last extension; a name whose only dot leads is its own stem.
std::string_view file_stem(std::string_view path) {
  // Trailing slashes are trimmed, but a lone "/" is kept. For example, "/p/Foo.vst3/" gives "Foo".
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // "a.b.c" gives "a.b", and ".hidden" stays ".hidden".
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return name;
}

}  // namespace

// A missing or unreadable file gives an empty cache without a log line; parse errors and version
// mismatches are logged before the reset.
PluginCacheFile PluginCacheFile::load(const fs::path& path) {
  std::optional<FileBytes> bytes = read_whole_file(path);
  if (!bytes) return {};
  auto cache = parse_cache(std::move(*bytes));
  if (!cache) {
    daw::log_line(kLogPrefix,
                  "parse failed for " + display(path) + ": " + cache.error() + " \u2014 resetting");
    return {};
  }
  if (cache->version != kPluginCacheVersion) {
    daw::log_line(kLogPrefix, "version mismatch, resetting cache: " + display(path));
    return {};
  }
  return std::move(*cache);
}

daw::Result<std::string> PluginCacheFile::to_json() const {
  std::string text;
  // The reservation is only a guess to cut down on regrowth; the text grows past it as needed.
  text.reserve(256 + entries.size() * 512);
  daw::json::Writer writer(text, daw::json::Layout::pretty);
  writer.begin_object();
  writer.key("version");
  writer.unsigned_value(version);
  writer.key("scannedAtIso");
  writer.string_value(scanned_at_iso);
  writer.key("entries");
  writer.begin_array();
  for (const daw::plugin::PluginCacheBundleEntry& entry : entries) {
    // The first entry that cannot be written fails the whole text, so a partial file is never
    // produced.
    if (auto written = daw::plugin::write_bundle_entry(writer, entry); !written) {
      return daw::fail(std::move(written).error());
    }
  }
  writer.end_array();
  writer.end_object();
  return text;
}

daw::Status PluginCacheFile::save(const fs::path& path) const {
  const std::lock_guard lock(cache_file_mutex());
  return save_locked(*this, path);
}

// The change sees a fresh load taken under the lock. When the change returns false, nothing is
// written and the result is false.
daw::Result<bool> update_plugin_cache_file(const fs::path& path,
                                           const std::function<bool(PluginCacheFile&)>& change) {
  const std::lock_guard lock(cache_file_mutex());
  PluginCacheFile cache = PluginCacheFile::load(path);
  if (!change(cache)) return false;
  if (auto saved = save_locked(cache, path); !saved) return daw::fail(std::move(saved).error());
  return true;
}

daw::Result<fs::path> plugin_cache_path(const platform::AppFolderResolver& folders) {
  auto folder = folders.app_data_folder();
  if (!folder) return daw::fail(std::move(folder).error());
  return *folder / kPluginCacheFileName;
}

// The module path is "/p/Foo.vst3/Contents/x86_64-linux/Foo.so" for "/p/Foo.vst3". If that stat
// fails, the bundle path itself is tried, for example a bundle that is a single file. The result
// is none when neither path can be found.
std::optional<BundleFingerprint> bundle_fingerprint(const fs::path& bundle) {
  if (bundle.empty()) return std::nullopt;
  // The module first: when it is there the bundle is a folder, and one look-up is enough
  // (a scan fingerprints every bundle it finds).
  std::string module = bundle.native();
  if (module.back() != '/') module += '/';
  module += "Contents/x86_64-linux/";
  module += file_stem(bundle.native());
  module += ".so";
  struct stat info {};
  if (::stat(module.c_str(), &info) != 0 && ::stat(bundle.c_str(), &info) != 0) {
    return std::nullopt;
  }
  BundleFingerprint fingerprint;
  // A negative time leaves mtime_ms at its default. Otherwise 12 s and 345678901 ns give 12 * 1000
  // + 345 = 12345 ms.
  if (info.st_mtim.tv_sec >= 0) {
    fingerprint.mtime_ms = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000u;
  }
  // A negative size is stored as 0.
  fingerprint.size_bytes = static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size);
  return fingerprint;
}

bool is_current_entry(const daw::plugin::PluginCacheBundleEntry& entry, std::string_view bundle,
                      const std::optional<BundleFingerprint>& fingerprint) {
  // Without a fingerprint an entry is never current. Paths are compared by component rather than
  // by exact text.
  return fingerprint && entry.mtime_ms == fingerprint->mtime_ms &&
         entry.size_bytes == fingerprint->size_bytes && daw::path_components_eq(entry.path, bundle);
}

// The fraction uses the shortest of three widths that loses nothing. For example, 500000000 ns
// gives ".500", 123000 ns gives ".000123", 7 ns gives ".000000007", and 0 gives no fraction. The
// time is always UTC, written with a "+00:00" suffix.
std::string format_scan_timestamp(std::int64_t seconds, std::uint32_t nanoseconds) {
  const auto time = static_cast<::time_t>(seconds);
  struct tm parts {};
  ::gmtime_r(&time, &parts);
  char text[64];
  int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                    parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (nanoseconds % 1000000u == 0) {
    if (nanoseconds != 0)
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                              ".%03u", nanoseconds / 1000000u);
  } else if (nanoseconds % 1000u == 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06u",
                            nanoseconds / 1000u);
  } else {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%09u",
                            nanoseconds);
  }
  return std::string(text, static_cast<std::size_t>(length)) + "+00:00";
}

std::string scan_timestamp_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return format_scan_timestamp(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

// Capabilities that were not probed are never stored. The first plugin with the same path and
// class id decides the result, which is true only when its stored capabilities actually changed.
// Both identifiers must hold Vst3PluginIdentifier, since std::get throws std::bad_variant_access
// otherwise.
bool plugin_capability_entry_update(PluginCacheFile& cache,
                                    const daw::plugin::PluginIdentifier& identifier,
                                    const daw::plugin::PluginCapabilities& capabilities) {
  if (!capabilities.probed) return false;
  const auto& wanted = std::get<daw::plugin::Vst3PluginIdentifier>(identifier);
  for (daw::plugin::PluginCacheBundleEntry& entry : cache.entries) {
    for (daw::plugin::PluginInfo& plugin : entry.plugins) {
      const auto& id = std::get<daw::plugin::Vst3PluginIdentifier>(plugin.identifier);
      if (id.path != wanted.path || id.class_id != wanted.class_id) continue;
      if (plugin.capabilities == capabilities) return false;
      plugin.capabilities = capabilities;
      return true;
    }
  }
  return false;
}

}  // namespace korvanel::infra::plugin

/*
 * Keeps each plugin instance's window placement in memory and in a JSON file in the app data
 * folder. open_file reads the file once and starts empty when it is missing (quietly), unreadable
 * or malformed (with a log line). get and set work on the in-memory map, and each set rewrites the
 * whole file atomically from a snapshot. Placements are checked against fixed bounds on both set
 * and get. They are converted between logical and physical pixels using a display scale.
 */
#include "korvanel/infra/plugin/window_prefs_store.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "daw/core/atomic_file.h"
#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "daw/core/saturating.h"
#include "daw/core/system_error_text.h"

namespace korvanel::infra::plugin {
namespace {

// NaN, zero and anything below 1 become 1, so conversions never divide by zero and never shrink a
// placement toward physical size. For example, 0.5 is used as 1.0.
double usable_scale(double scale) {
  return std::isnan(scale) || scale < 1.0 ? 1.0 : scale;
}

template <typename T>
T scaled(T value, double factor) {
  // The value is rounded half away from zero and then clamped into T's range. For example, a width
  // of 101 at scale 1.5 gives 151.5, which rounds to 152.
  return daw::saturating_cast<T>(std::round(static_cast<double>(value) * factor));
}

PluginWindowPrefs scaled(const PluginWindowPrefs& prefs, double factor) {
  return {scaled(prefs.x, factor), scaled(prefs.y, factor), scaled(prefs.width, factor),
          scaled(prefs.height, factor)};
}

// The whole file, none when it does not exist, or the reason it could not be read.
daw::Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (error == ENOENT) return std::optional<std::string>{};
    return daw::fail(daw::system_error_text(error));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Only a low-level read error fails here; an empty file gives an empty string.
  if (in.bad()) return daw::fail(std::string("read error"));
  return std::optional<std::string>{std::move(bytes).str()};
}

// A half-written step reports as "write", the same as a failed write.
const char* step_text(daw::AtomicWriteStep step) {
  switch (step) {
    case daw::AtomicWriteStep::open_temporary: return "create temporary file";
    case daw::AtomicWriteStep::half_written:
    case daw::AtomicWriteStep::write: return "write";
    case daw::AtomicWriteStep::sync_file: return "sync";
    case daw::AtomicWriteStep::rename: return "rename";
    case daw::AtomicWriteStep::sync_folder: return "sync folder";
  }
  // A step value outside the listed cases falls back to "write".
  return "write";
}

}  // namespace

// Both ends of each range count as inside the bounds.
bool within_reasonable_bounds(const PluginWindowPrefs& prefs) {
  const auto coordinate = [](std::int32_t v) {
    return v >= kMinWindowCoordinate && v <= kMaxWindowCoordinate;
  };
  const auto extent = [](std::uint32_t v) { return v >= kMinWindowExtent && v <= kMaxWindowExtent; };
  return coordinate(prefs.x) && coordinate(prefs.y) && extent(prefs.width) && extent(prefs.height);
}

// A physical width of 300 at scale 2 gives 150 logical pixels.
PluginWindowPrefs logical_placement(const PluginWindowPrefs& physical, double scale) {
  return scaled(physical, 1.0 / usable_scale(scale));
}

PluginWindowPrefs physical_placement(const PluginWindowPrefs& logical, double scale) {
  return scaled(logical, usable_scale(scale));
}

std::string write_plugin_window_prefs(const std::map<std::string, PluginWindowPrefs>& entries) {
  return daw::json::to_pretty(PrefsFileV1{1, entries});
}

// A failure to find the app data folder is returned. Problems with the file itself only lead to an
// empty store.
daw::Result<std::shared_ptr<PluginWindowPrefsStore>> PluginWindowPrefsStore::open(
    const platform::AppFolderResolver& folders) {
  auto folder = folders.app_data_folder();
  if (!folder) return daw::fail("app_data_dir: " + folder.error());
  return open_file(*folder / kPluginWindowPrefsFileName);
}

std::shared_ptr<PluginWindowPrefsStore> PluginWindowPrefsStore::open_file(
    std::filesystem::path path) {
  std::map<std::string, PluginWindowPrefs> entries;
  const auto bytes = read_whole_file(path);
  if (!bytes) {
    daw::log_line(kWindowPrefsLogPrefix,
                  "cannot read " + path.string() + ", starting empty: " + bytes.error());
  } else if (bytes->has_value()) {
    auto file = read_plugin_window_prefs(**bytes);
    if (file) {
      entries = std::move(file->entries);
    } else {
      daw::log_line(kWindowPrefsLogPrefix,
                    "ignoring malformed " + path.string() + ", starting empty: " + file.error());
    }
  }
  return std::make_shared<PluginWindowPrefsStore>(std::move(path), std::move(entries));
}

PluginWindowPrefsStore::PluginWindowPrefsStore(std::filesystem::path path,
                                               std::map<std::string, PluginWindowPrefs> entries)
    : path_(std::move(path)), entries_(std::move(entries)) {}

// A stored entry outside the bounds, for example one edited into the file by hand, reads as absent
// but is kept in the map.
std::optional<PluginWindowPrefs> PluginWindowPrefsStore::get(std::string_view instance_id) const {
  const std::lock_guard lock(entries_mutex_);
  const auto found = entries_.find(std::string(instance_id));
  if (found == entries_.end() || !within_reasonable_bounds(found->second)) return std::nullopt;
  return found->second;
}

// Out-of-bounds values are rejected before the map or file is touched. Once accepted, a failure to
// write the file is only logged, so set still returns success.
daw::Status PluginWindowPrefsStore::set(std::string_view instance_id, std::int32_t x,
                                        std::int32_t y, std::uint32_t width,
                                        std::uint32_t height) {
  const PluginWindowPrefs prefs{x, y, width, height};
  if (!within_reasonable_bounds(prefs)) {
    return daw::fail("out of reasonable bounds: x=" + std::to_string(x) +
                     " y=" + std::to_string(y) + " w=" + std::to_string(width) +
                     " h=" + std::to_string(height));
  }
  save(instance_id, prefs);
  return {};
}

// save_mutex_ makes saves write the file one at a time, in the same order as their map updates.
// entries_mutex_ is held only for the update and the copy, so get is not blocked during disk work.
void PluginWindowPrefsStore::save(std::string_view instance_id, const PluginWindowPrefs& prefs) {
  const std::lock_guard save_lock(save_mutex_);
  std::map<std::string, PluginWindowPrefs> copy;
  {
    const std::lock_guard lock(entries_mutex_);
    entries_.insert_or_assign(std::string(instance_id), prefs);
    copy = entries_;
  }
  const auto fail = [&](const std::string& what) {
    daw::log_line(kWindowPrefsLogPrefix, "save failed: " + path_.string() + ": " + what);
  };
  std::error_code error;
  // The folder is created first so the first save in a fresh profile can write the file.
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) return fail("create folder: " + error.message());
  // The process id keeps two programs sharing the folder off each other's temporary file.
  std::filesystem::path temporary = path_;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  const auto written = daw::replace_file_atomically(path_, temporary,
                                                    write_plugin_window_prefs(copy),
                                                    daw::OnFailure::remove_temporary);
  // The log line names the failed step and the system's error text; the in-memory entry stays
  // updated either way.
  if (!written) {
    fail(std::string(step_text(written.error().step)) + ": " +
         daw::system_error_text(written.error().error));
  }
}

}  // namespace korvanel::infra::plugin

#pragma once

// The remembered placement of each plug-in editor window, kept in memory by instance id and
// in "plugin_window_prefs.json" in the application data folder. Opened once at start-up;
// read when an editor window opens, written when one closes and by the page's preference
// command. Every save rewrites the whole file.
//
// Placements are kept in logical units, so a window comes back where it was at any scale
// factor: a closing window's physical numbers go through logical_placement first.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/platform/folder_resolver.h"
#include "korvanel/infra/plugin/window_prefs.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kWindowPrefsLogPrefix = "[plugin_window_prefs] ";

inline constexpr std::int32_t kMinWindowCoordinate = -32000;
inline constexpr std::int32_t kMaxWindowCoordinate = 32000;
inline constexpr std::uint32_t kMinWindowExtent = 1;
inline constexpr std::uint32_t kMaxWindowExtent = 16383;

bool within_reasonable_bounds(const PluginWindowPrefs& prefs);

// Physical pixels at `scale` to logical units and back, rounded to the nearest, saturating
// at the fields' ranges. A scale below 1 (or not a number) counts as 1.
PluginWindowPrefs logical_placement(const PluginWindowPrefs& physical, double scale);
PluginWindowPrefs physical_placement(const PluginWindowPrefs& logical, double scale);

// The file's exact bytes for these entries (version 1).
std::string write_plugin_window_prefs(const std::map<std::string, PluginWindowPrefs>& entries);

class PluginWindowPrefsStore {
 public:
  // The store of the application data folder, or "app_data_dir: " and the resolver's error.
  static daw::Result<std::shared_ptr<PluginWindowPrefsStore>> open(
      const platform::AppFolderResolver& folders);
  // The store of this file. A missing file gives an empty store; an unreadable or malformed
  // one too, with a log line (the next save replaces it).
  static std::shared_ptr<PluginWindowPrefsStore> open_file(std::filesystem::path path);

  explicit PluginWindowPrefsStore(std::filesystem::path path,
                                  std::map<std::string, PluginWindowPrefs> entries = {});
  PluginWindowPrefsStore(const PluginWindowPrefsStore&) = delete;
  PluginWindowPrefsStore& operator=(const PluginWindowPrefsStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // None when the id has no entry or its entry lies outside the reasonable bounds (it stays
  // stored until a valid placement replaces it).
  std::optional<PluginWindowPrefs> get(std::string_view instance_id) const;

  // The page's placement: refused with "out of reasonable bounds: x=… y=… w=… h=…" when any
  // field lies outside the bounds, otherwise saved.
  daw::Status set(std::string_view instance_id, std::int32_t x, std::int32_t y,
                  std::uint32_t width, std::uint32_t height);

  // Records the placement as it is and rewrites the file. Never fails: a failed write is
  // logged, the entry stays in memory and the next save writes it again.
  void save(std::string_view instance_id, const PluginWindowPrefs& prefs);

 private:
  const std::filesystem::path path_;
  // Held only for a lookup, or for an insert and the copy that is written.
  mutable std::mutex entries_mutex_;
  std::map<std::string, PluginWindowPrefs> entries_;
  // Saves one at a time, each writing its copy through a temporary file and a rename, so
  // the file always holds one complete save and a later save never loses to an earlier one.
  std::mutex save_mutex_;
};

}  // namespace korvanel::infra::plugin

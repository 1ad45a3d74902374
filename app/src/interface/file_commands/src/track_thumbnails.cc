/*
 * Reports the application's folders as UTF-8 text and lists the thumbnail images in the factory
 * and user thumbnails folders as data URLs. Folder paths come from the platform::app_folders
 * functions. list_thumbnail_files reads each qualifying file in one folder, encodes it with
 * image_data_url and tags it with the given source. list_track_thumbnails_body joins the factory
 * list and then the app's list, each already sorted by name.
 */
#include "korvanel/interface/file_commands/track_thumbnails.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "daw/core/utf8.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/interface/file_commands/file_contents.h"
#include "korvanel/interface/file_commands/file_listing.h"

namespace korvanel::interface::file_commands {
namespace {

namespace fs = std::filesystem;
using protocol::TrackThumbnailEntry;

std::string path_text(const fs::path& path) {
  return daw::make_valid_utf8(path.native());
}

// Passes on the lookup's error, or gives the path repaired to valid UTF-8.
daw::Result<std::string> as_text(const daw::Result<fs::path>& folder) {
  if (!folder) return daw::fail(folder.error());
  return path_text(*folder);
}

}  // namespace

std::vector<TrackThumbnailEntry> list_thumbnail_files(const fs::path& folder,
                                                      std::string_view source) {
  std::vector<TrackThumbnailEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Hidden names are skipped, "." and ".." among them.
    if (name.front() == '.') continue;
    struct stat info {};
    // The stat does not follow links, so a link is not a regular file and is dropped at the next
    // check.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The size cap is checked before reading, so an oversized image is never loaded.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxThumbnailBytes) {
      continue;
    }
    const auto extension = file_extension(name);
    // An extension that image_media_type does not know, such as "bmp", is skipped rather than
    // failing the list.
    if (!extension || image_media_type(*extension).empty()) continue;
    const auto bytes = read_whole_file((folder / entry->d_name).c_str());
    // Read and encoding failures skip the file; the list itself never fails.
    if (!bytes) continue;
    auto url = image_data_url(*extension, *bytes);
    if (!url) continue;
    entries.push_back({std::string(source), daw::make_valid_utf8(name), std::move(*url)});
  }
  ::closedir(dir);
  // Sorted by lowercased filename, with stable_sort keeping readdir order for equal keys.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(lower_case(entries[i].filename), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TrackThumbnailEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys)
    sorted.push_back(std::move(entries[key.second]));
  return sorted;
}

daw::Result<std::vector<TrackThumbnailEntry>> list_track_thumbnails_body(dispatch::AppHandle& app) {
  std::vector<TrackThumbnailEntry> entries;
  // A failed factory lookup is ignored, and the list simply starts empty.
  if (auto factory = platform::factory_track_thumbnails_dir(app)) {
    entries = list_thumbnail_files(*factory, "factory");
  }
  // Without an app data folder only the factory thumbnails are returned. With one, a failed lookup
  // of the app's folder fails the whole call.
  if (!app.app_data_dir()) return entries;
  auto own = platform::app_track_thumbnails_dir(app);
  if (!own) return daw::fail(own.error());
  auto mine = list_thumbnail_files(*own, "app");
  entries.insert(entries.end(), std::make_move_iterator(mine.begin()),
                 std::make_move_iterator(mine.end()));
  return entries;
}

daw::Result<std::string> app_track_thumbnails_dir_body(dispatch::AppHandle& app) {
  return as_text(platform::app_track_thumbnails_dir(app));
}

daw::Result<std::string> factory_track_thumbnails_dir_body(dispatch::AppHandle& app) {
  return as_text(platform::factory_track_thumbnails_dir(app));
}

daw::Result<std::string> app_libs_codes_dir_body(dispatch::AppHandle& app) {
  return as_text(platform::app_libs_codes_dir(app));
}

daw::Result<std::string> factory_libs_codes_dir_body(dispatch::AppHandle& app) {
  return as_text(platform::factory_libs_codes_dir(app));
}

daw::Result<std::string> project_libs_codes_dir_body(std::string project_path) {
  return as_text(platform::project_libs_codes_dir(project_path));
}

daw::Result<std::vector<std::string>> app_templates_dirs_body(dispatch::AppHandle& app) {
  auto dirs = platform::app_templates_dirs(app);
  if (!dirs) return daw::fail(dirs.error());
  // The projects folder comes first, then the tracks folder.
  return std::vector<std::string>{path_text(dirs->projects), path_text(dirs->tracks)};
}

}  // namespace korvanel::interface::file_commands

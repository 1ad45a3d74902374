#pragma once

// The application's folders as the page asks for them (code libraries, templates, track
// thumbnails; which are created is the folder table's rule) and the thumbnail images in the
// two thumbnails folders: the factory's first, then the user's, each sorted by name. An
// image over 8 MiB, a link, a hidden file or one of an unknown type is left out silently.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/file_records.h"
#include "korvanel/interface/dispatch/app_handle.h"

namespace korvanel::interface::file_commands {

inline constexpr std::uint64_t kMaxThumbnailBytes = 8388608;

// Never fails: an unreadable folder gives no entries.
std::vector<protocol::TrackThumbnailEntry> list_thumbnail_files(const std::filesystem::path& folder,
                                                                std::string_view source);

daw::Result<std::vector<protocol::TrackThumbnailEntry>> list_track_thumbnails_body(
    dispatch::AppHandle& app);
daw::Result<std::string> app_track_thumbnails_dir_body(dispatch::AppHandle& app);
daw::Result<std::string> factory_track_thumbnails_dir_body(dispatch::AppHandle& app);
daw::Result<std::string> app_libs_codes_dir_body(dispatch::AppHandle& app);
daw::Result<std::string> factory_libs_codes_dir_body(dispatch::AppHandle& app);
daw::Result<std::string> project_libs_codes_dir_body(std::string project_path);
// The projects templates folder, then the tracks templates folder.
daw::Result<std::vector<std::string>> app_templates_dirs_body(dispatch::AppHandle& app);

}  // namespace korvanel::interface::file_commands

#pragma once

// The page's fifteen file-system and path commands, all synchronous:
//   list_dir {path}                       -> [FileEntry]  (at most 5000, folders first)
//   ensure_dir {path}                     -> null
//   file_metadata {path}                  -> FileMetadata (links followed)
//   search_paths {roots, query}           -> [FileEntry]  (at most 200 of 10000 read)
//   read_text_file {path}                 -> text (at most 2 MiB of UTF-8)
//   write_text_file {path, contents}      -> null (atomic replacement)
//   read_image_data_url {path}            -> "data:<type>;base64,..." (at most 20 MiB)
//   reveal_in_finder {path}               -> null
//   list_track_thumbnails {}              -> [TrackThumbnailEntry] (factory, then app)
//   app_track_thumbnails_dir {}, factory_track_thumbnails_dir {}, app_libs_codes_dir {},
//   factory_libs_codes_dir {}             -> folder path text
//   project_libs_codes_dir {projectPath}  -> folder path text
//   app_templates_dirs {}                 -> [projects folder, tracks folder]
// Paths other than projectPath must be absolute: "path must be absolute: {path}".

#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/file_commands/file_contents.h"
#include "korvanel/interface/file_commands/file_listing.h"
#include "korvanel/interface/file_commands/reveal.h"
#include "korvanel/interface/file_commands/track_thumbnails.h"

namespace korvanel::interface::file_commands {

using dispatch::app;
using dispatch::arg;
using dispatch::sync_command;

inline constexpr auto kListDir = sync_command("list_dir", &list_dir_body, arg<std::string>("path"));
inline constexpr auto kEnsureDir =
    sync_command("ensure_dir", &ensure_dir_body, arg<std::string>("path"));
inline constexpr auto kFileMetadata =
    sync_command("file_metadata", &file_metadata_body, arg<std::string>("path"));
inline constexpr auto kSearchPaths =
    sync_command("search_paths", &search_paths_body, arg<std::vector<std::string>>("roots"),
                 arg<std::string>("query"));
inline constexpr auto kReadTextFile =
    sync_command("read_text_file", &read_text_file_body, arg<std::string>("path"));
inline constexpr auto kWriteTextFile =
    sync_command("write_text_file", &write_text_file_body, arg<std::string>("path"),
                 arg<std::string>("contents"));
inline constexpr auto kReadImageDataUrl =
    sync_command("read_image_data_url", &read_image_data_url_body, arg<std::string>("path"));
inline constexpr auto kRevealInFinder =
    sync_command("reveal_in_finder", &reveal_in_finder_body, arg<std::string>("path"));
inline constexpr auto kListTrackThumbnails =
    sync_command("list_track_thumbnails", &list_track_thumbnails_body, app());
inline constexpr auto kAppTrackThumbnailsDir =
    sync_command("app_track_thumbnails_dir", &app_track_thumbnails_dir_body, app());
inline constexpr auto kFactoryTrackThumbnailsDir =
    sync_command("factory_track_thumbnails_dir", &factory_track_thumbnails_dir_body, app());
inline constexpr auto kAppLibsCodesDir =
    sync_command("app_libs_codes_dir", &app_libs_codes_dir_body, app());
inline constexpr auto kFactoryLibsCodesDir =
    sync_command("factory_libs_codes_dir", &factory_libs_codes_dir_body, app());
inline constexpr auto kProjectLibsCodesDir = sync_command(
    "project_libs_codes_dir", &project_libs_codes_dir_body, arg<std::string>("projectPath"));
inline constexpr auto kAppTemplatesDirs =
    sync_command("app_templates_dirs", &app_templates_dirs_body, app());

}  // namespace korvanel::interface::file_commands

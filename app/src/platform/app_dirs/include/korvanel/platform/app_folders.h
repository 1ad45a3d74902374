#pragma once

// Every folder the application derives from its base folders (app_base_folders.h, answered by the
// shell's application handle through folder_resolver.h). "Created" folders are made, with their missing parents, each
// time they are resolved (private to the user); the factory and project folders never are.
//
//   application audio          data/audio                      only by prepare_audio_dirs
//   factory audio              resources/resources/audio       never
//   autosave                   data/autosave                   yes
//   recovery test-load markers data/recovery                   yes
//   application code library   data/libs/codes                 yes
//   factory code library       resources/resources/libs/codes  never
//   project code library       <project file's folder>/libs/codes  never
//   project templates          data/templates/projects         yes
//   track templates            data/templates/tracks           yes
//   application thumbnails     data/thumbnails/tracks          yes
//   factory thumbnails         resources/resources/thumbnails/tracks  never
// and the analysis cache, local/audio-analysis (created by the cache when it writes).
//
// An unresolvable base folder gives the resolver's text; a folder that cannot be created,
// the OS error text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/platform/app_base_folders.h"

namespace korvanel::platform {

// "audio" in the data folder (recorded takes, reversed copies, imports) and in the resource
// folder ("resources/audio"), each none when its base folder does not resolve. The project's
// own audio folder lies beside its file (audio::media::resolve_audio_dirs puts the three
// together).
std::optional<std::filesystem::path> app_audio_dir_under(
    const daw::Result<std::filesystem::path>& data_folder);
std::optional<std::filesystem::path> factory_audio_dir_under(
    const daw::Result<std::filesystem::path>& resource_folder);
// Creates the application audio folder, ignoring a failure (a folder that cannot be made shows
// up later, when something is written into it); none when the data folder does not resolve.
std::optional<std::filesystem::path> prepare_app_audio_dir(const AppBaseFolders& app);
// "audio-analysis" in the local data folder, or none when that does not resolve.
std::optional<std::filesystem::path> analysis_cache_dir_under(
    const daw::Result<std::filesystem::path>& local_folder);

daw::Result<std::filesystem::path> resolve_autosave_dir(const AppBaseFolders& app);
daw::Result<std::filesystem::path> resolve_recovery_dir(const AppBaseFolders& app);

daw::Result<std::filesystem::path> app_libs_codes_dir(const AppBaseFolders& app);
daw::Result<std::filesystem::path> factory_libs_codes_dir(const AppBaseFolders& app);
// "project path has no parent" for an empty path or the root; a bare file name gives the
// relative "libs/codes".
daw::Result<std::filesystem::path> project_libs_codes_dir(std::string_view project_path);

struct TemplateDirs {
  std::filesystem::path projects;
  std::filesystem::path tracks;
};
// Projects first; the first failure ends it (a folder already made stays).
daw::Result<TemplateDirs> app_templates_dirs(const AppBaseFolders& app);

daw::Result<std::filesystem::path> app_track_thumbnails_dir(const AppBaseFolders& app);
// "could not resolve factory thumbnails dir" when the resource folder does not resolve.
daw::Result<std::filesystem::path> factory_track_thumbnails_dir(const AppBaseFolders& app);

// "audio-analysis" in the local data folder, or none when that does not resolve.
std::optional<std::filesystem::path> analysis_cache_dir(const AppBaseFolders& app);

inline constexpr std::string_view kProjectPathHasNoParent = "project path has no parent";
inline constexpr std::string_view kFactoryThumbnailsUnresolved =
    "could not resolve factory thumbnails dir";

}  // namespace korvanel::platform

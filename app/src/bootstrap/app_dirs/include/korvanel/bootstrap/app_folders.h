#pragma once

// Every folder the application derives from its base folders (folder_resolver.h), through the
// shell's application handle. "Created" folders are made, with their missing parents, each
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
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::bootstrap {

using interface::dispatch::AppHandle;

// The three folders audio references resolve against.
using AudioDirs = project::AudioFolders;

// Creates the application audio folder (ignoring a failure); never fails. `app_audio_dir` is
// set whenever the data folder resolves, `factory_audio_dir` whenever the resource folder
// does; `project_file` is the caller's.
AudioDirs prepare_audio_dirs(const AppHandle& app,
                             std::optional<std::filesystem::path> project_file);
// The same folders, creating nothing.
AudioDirs resolve_audio_dirs(const AppHandle& app,
                             std::optional<std::filesystem::path> project_file);
// The same from base folders already resolved (or not), for callers that hold a resolver.
AudioDirs audio_dirs_under(const daw::Result<std::filesystem::path>& data_folder,
                           const daw::Result<std::filesystem::path>& resource_folder,
                           std::optional<std::filesystem::path> project_file);
// "audio-analysis" in the local data folder, or none when that did not resolve.
std::optional<std::filesystem::path> analysis_cache_dir_under(
    const daw::Result<std::filesystem::path>& local_folder);

daw::Result<std::filesystem::path> resolve_autosave_dir(const AppHandle& app);
daw::Result<std::filesystem::path> resolve_recovery_dir(const AppHandle& app);

daw::Result<std::filesystem::path> app_libs_codes_dir(const AppHandle& app);
daw::Result<std::filesystem::path> factory_libs_codes_dir(const AppHandle& app);
// "project path has no parent" for an empty path or the root; a bare file name gives the
// relative "libs/codes".
daw::Result<std::filesystem::path> project_libs_codes_dir(std::string_view project_path);

struct TemplateDirs {
  std::filesystem::path projects;
  std::filesystem::path tracks;
};
// Projects first; the first failure ends it (a folder already made stays).
daw::Result<TemplateDirs> app_templates_dirs(const AppHandle& app);

daw::Result<std::filesystem::path> app_track_thumbnails_dir(const AppHandle& app);
// "could not resolve factory thumbnails dir" when the resource folder does not resolve.
daw::Result<std::filesystem::path> factory_track_thumbnails_dir(const AppHandle& app);

// "audio-analysis" in the local data folder, or none when that does not resolve.
std::optional<std::filesystem::path> analysis_cache_dir(const AppHandle& app);

inline constexpr std::string_view kProjectPathHasNoParent = "project path has no parent";
inline constexpr std::string_view kFactoryThumbnailsUnresolved =
    "could not resolve factory thumbnails dir";

}  // namespace korvanel::bootstrap

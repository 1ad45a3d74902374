#pragma once

// The folders audio references resolve against (the project document's `AudioFolders`), put
// together from the application folders (korvanel/platform/app_folders.h) and the project file.

#include <filesystem>
#include <optional>

#include "korvanel/platform/app_base_folders.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/platform/folder_resolver.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

using platform::AppBaseFolders;
using platform::AppFolderResolver;
// "audio-analysis" in the local data folder, or none when that cannot be resolved.
using platform::analysis_cache_dir;

// "audio" in the data folder, "resources/audio" in the resource folder (each absent when its
// folder cannot be resolved) and the project file. Creates nothing and does not fail.
project::AudioFolders audio_dirs_under(const daw::Result<std::filesystem::path>& data_folder,
                                       const daw::Result<std::filesystem::path>& resource_folder,
                                       std::optional<std::filesystem::path> project_file);
project::AudioFolders resolve_audio_dirs(const platform::AppBaseFolders& app,
                                         std::optional<std::filesystem::path> project_file);
// The same, creating the application audio folder first (ignoring a failure).
project::AudioFolders prepare_audio_dirs(const platform::AppBaseFolders& app,
                                         std::optional<std::filesystem::path> project_file);

}  // namespace korvanel::audio::media

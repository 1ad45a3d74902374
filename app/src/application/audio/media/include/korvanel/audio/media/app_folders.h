#pragma once

// The application folders the clip and analysis commands resolve against, through the
// application's one folder resolver (korvanel/bootstrap/folder_resolver.h).

#include <filesystem>
#include <optional>

#include "korvanel/bootstrap/folder_resolver.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

using bootstrap::AppFolderResolver;

// The folders audio references resolve against: "audio" in the data folder, "resources/audio"
// in the resource folder (each absent when its folder cannot be resolved) and the project
// file. Creates nothing and does not fail.
project::AudioFolders resolve_audio_dirs(const AppFolderResolver& resolver,
                                         std::optional<std::filesystem::path> project_file);

// "audio-analysis" in the local data folder, or none when that cannot be resolved.
std::optional<std::filesystem::path> analysis_cache_dir(const AppFolderResolver& resolver);

}  // namespace korvanel::audio::media

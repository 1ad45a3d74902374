#include "korvanel/audio/media/app_folders.h"

#include "korvanel/bootstrap/app_folders.h"

namespace fs = std::filesystem;

namespace korvanel::audio::media {

project::AudioFolders resolve_audio_dirs(const AppFolderResolver& resolver,
                                         std::optional<fs::path> project_file) {
  return bootstrap::audio_dirs_under(resolver.app_data_folder(), resolver.resource_folder(),
                                     std::move(project_file));
}

std::optional<fs::path> analysis_cache_dir(const AppFolderResolver& resolver) {
  return bootstrap::analysis_cache_dir_under(resolver.local_data_folder());
}

}  // namespace korvanel::audio::media

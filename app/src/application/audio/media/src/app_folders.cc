/*
 * Builds the audio folder set for a clip or project from the application's data and resource
 * folders plus an optional project file. resolve_audio_dirs only computes paths;
 * prepare_audio_dirs also asks the platform to prepare the application audio folder and ignores
 * the outcome, so the same folders are answered whether or not that step succeeded.
 */
#include "korvanel/audio/media/app_folders.h"

#include <utility>

#include "korvanel/platform/app_folders.h"

namespace fs = std::filesystem;

namespace korvanel::audio::media {

project::AudioFolders audio_dirs_under(const daw::Result<fs::path>& data_folder,
                                       const daw::Result<fs::path>& resource_folder,
                                       std::optional<fs::path> project_file) {
  project::AudioFolders folders;
  folders.app_audio_dir = platform::app_audio_dir_under(data_folder);
  folders.factory_audio_dir = platform::factory_audio_dir_under(resource_folder);
  folders.project_file = std::move(project_file);
  return folders;
}

project::AudioFolders resolve_audio_dirs(const platform::AppBaseFolders& app,
                                         std::optional<fs::path> project_file) {
  return audio_dirs_under(app.app_data_dir(), app.resource_dir(), std::move(project_file));
}

project::AudioFolders prepare_audio_dirs(const platform::AppBaseFolders& app,
                                         std::optional<fs::path> project_file) {
  // Paths are resolved first, so they never depend on the prepare step.
  project::AudioFolders folders = resolve_audio_dirs(app, std::move(project_file));
  (void)platform::prepare_app_audio_dir(app);
  return folders;
}

}  // namespace korvanel::audio::media

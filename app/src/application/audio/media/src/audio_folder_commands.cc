#include "korvanel/audio/media/audio_folder_commands.h"

#include <filesystem>
#include <system_error>

#include "daw/core/utf8.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  return daw::make_valid_utf8(path.native());
}

}  // namespace

daw::Result<std::string> app_audio_dir(const AppBaseFolders& resolver) {
  auto data = resolver.app_data_dir();
  if (!data) return daw::fail(std::move(data).error());
  const fs::path folder = *data / "audio";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return daw::fail(error.message());
  return path_text(folder);
}

daw::Result<std::string> factory_audio_dir(const AppBaseFolders& resolver) {
  auto resources = resolver.resource_dir();
  if (!resources) return daw::fail(std::move(resources).error());
  return path_text(*resources / "resources" / "audio");
}

daw::Result<std::string> project_audio_dir(std::string_view project_path) {
  // Trailing separators name the same file ("/music/song/" is "/music/song").
  while (project_path.size() > 1 && project_path.back() == '/')
    project_path.remove_suffix(1);
  const fs::path project(project_path);
  // A bare file name lies in the current folder: the page gets the relative "audio". The
  // shared rule refuses it, as resolving media against the current folder would be a guess.
  if (!project.empty() && !project.has_parent_path()) return std::string("audio");
  auto folder = project::project_audio_dir(project);
  if (!folder) return daw::fail(std::move(folder).error());
  return path_text(*folder);
}

}  // namespace korvanel::audio::media

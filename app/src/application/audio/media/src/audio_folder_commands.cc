#include "korvanel/audio/media/audio_folder_commands.h"

#include <filesystem>
#include <system_error>

#include "daw/core/utf8.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  return daw::utf8_lossy(path.native());
}

}  // namespace

daw::Result<std::string> app_audio_dir(const AppFolderResolver& resolver) {
  auto data = resolver.app_data_folder();
  if (!data) return daw::fail(std::move(data).error());
  const fs::path folder = *data / "audio";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return daw::fail(error.message());
  return path_text(folder);
}

daw::Result<std::string> factory_audio_dir(const AppFolderResolver& resolver) {
  auto resources = resolver.resource_folder();
  if (!resources) return daw::fail(std::move(resources).error());
  return path_text(*resources / "resources" / "audio");
}

daw::Result<std::string> project_audio_dir(std::string_view project_path) {
  // Trailing separators name the same file ("/music/song/" is "/music/song").
  while (project_path.size() > 1 && project_path.back() == '/')
    project_path.remove_suffix(1);
  const fs::path project(project_path);
  // A root (or nothing) has no parent; a bare name's parent is the empty path, which makes
  // the folder the relative "audio".
  if (project.empty() || project == project.root_path()) {
    return daw::fail("project path has no parent");
  }
  return path_text(project.parent_path() / "audio");
}

}  // namespace korvanel::audio::media

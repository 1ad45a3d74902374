#include "korvanel/audio/media/app_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> executable_folder() {
  std::vector<char> buffer(4096);
  const ::ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
}

}  // namespace

AppFolderResolver AppFolderResolver::from_process() {
  return AppFolderResolver(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = ::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      executable_folder());
}

AppFolderResolver::AppFolderResolver(Environment environment, std::optional<fs::path> resource_dir)
    : environment_(std::move(environment)), resource_dir_(std::move(resource_dir)) {}

daw::Result<fs::path> AppFolderResolver::base_folder(std::string_view variable,
                                                     std::string_view home_relative,
                                                     std::string_view what) const {
  if (const auto value = environment_(variable); value && fs::path(*value).is_absolute()) {
    return fs::path(*value) / kAppIdentifier;
  }
  if (const auto home = environment_("HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home) / home_relative / kAppIdentifier;
  }
  return daw::fail("cannot resolve the " + std::string(what) + ": neither " +
                   std::string(variable) + " nor HOME is an absolute path");
}

daw::Result<fs::path> AppFolderResolver::app_data_folder() const {
  return base_folder("XDG_DATA_HOME", ".local/share", "application data folder");
}

daw::Result<fs::path> AppFolderResolver::local_data_folder() const {
  return base_folder("XDG_CACHE_HOME", ".cache", "local data folder");
}

daw::Result<fs::path> AppFolderResolver::resource_folder() const {
  if (!resource_dir_) return daw::fail("cannot resolve the resource folder");
  return *resource_dir_;
}

project::AudioFolders resolve_audio_dirs(const AppFolderResolver& resolver,
                                         std::optional<fs::path> project_file) {
  project::AudioFolders folders;
  folders.project_file = std::move(project_file);
  if (auto data = resolver.app_data_folder()) folders.app_audio_dir = *data / "audio";
  if (auto resources = resolver.resource_folder()) {
    folders.factory_audio_dir = *resources / "resources" / "audio";
  }
  return folders;
}

std::optional<fs::path> analysis_cache_dir(const AppFolderResolver& resolver) {
  auto local = resolver.local_data_folder();
  if (!local) return std::nullopt;
  return *local / "audio-analysis";
}

}  // namespace korvanel::audio::media

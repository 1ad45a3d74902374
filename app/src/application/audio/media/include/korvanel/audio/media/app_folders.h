#pragma once

// Where the application keeps its files on this system, resolved from the environment as
// the XDG base directories say:
//   data:      $XDG_DATA_HOME/com.korvanel.daw   (default ~/.local/share/com.korvanel.daw)
//   local:     $XDG_CACHE_HOME/com.korvanel.daw  (default ~/.cache/com.korvanel.daw), which
//              holds only what can be rebuilt (the analysis cache)
//   resources: the folder of the running executable
// A relative XDG value is ignored, as the base directory rules require. Nothing is created.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::audio::media {

inline constexpr std::string_view kAppIdentifier = "com.korvanel.daw";

class AppFolderResolver {
 public:
  // Looks a variable up; none when it is not set.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  // The process environment, and the executable's folder for the resources.
  static AppFolderResolver from_process();

  AppFolderResolver(Environment environment, std::optional<std::filesystem::path> resource_dir);

  daw::Result<std::filesystem::path> app_data_folder() const;
  daw::Result<std::filesystem::path> local_data_folder() const;
  daw::Result<std::filesystem::path> resource_folder() const;

 private:
  daw::Result<std::filesystem::path> base_folder(std::string_view variable,
                                                 std::string_view home_relative,
                                                 std::string_view what) const;

  Environment environment_;
  std::optional<std::filesystem::path> resource_dir_;
};

// The folders audio references resolve against: "audio" in the data folder, "resources/audio"
// in the resource folder (each absent when its folder cannot be resolved) and the project
// file. Creates nothing and does not fail.
project::AudioFolders resolve_audio_dirs(const AppFolderResolver& resolver,
                                         std::optional<std::filesystem::path> project_file);

// "audio-analysis" in the local data folder, or none when that cannot be resolved.
std::optional<std::filesystem::path> analysis_cache_dir(const AppFolderResolver& resolver);

}  // namespace korvanel::audio::media

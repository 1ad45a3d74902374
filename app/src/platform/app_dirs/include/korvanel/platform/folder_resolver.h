#pragma once

// The shell's path resolver: the base folders of the application on this system, after the
// XDG base directory rules.
//   data:      $XDG_DATA_HOME/com.korvanel.daw   (else $HOME/.local/share/com.korvanel.daw);
//              also the configuration folder (preferences.json lies there)
//   local:     $XDG_CACHE_HOME/com.korvanel.daw  (else $HOME/.cache/com.korvanel.daw); only
//              what can be rebuilt (the analysis cache)
//   resources: the folder of the running executable (read-only factory content)
// A variable that is unset, empty or relative is ignored, as those rules require. When
// neither the variable nor HOME gives an absolute folder the answer is "unknown path".
// Nothing is created and nothing is cached: every call reads the environment again.
// It answers the base-folder interface too, so bodies that take AppBaseFolders run on it alone.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/platform/app_base_folders.h"

namespace korvanel::platform {

inline constexpr std::string_view kUnknownPath = "unknown path";

class AppFolderResolver final : public AppBaseFolders {
 public:
  // Looks a variable up; none when it is not set.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  // The process environment, and the executable's folder for the resources.
  static AppFolderResolver from_process();

  AppFolderResolver(Environment environment, std::optional<std::filesystem::path> resource_dir);

  daw::Result<std::filesystem::path> app_data_folder() const;
  daw::Result<std::filesystem::path> local_data_folder() const;
  daw::Result<std::filesystem::path> resource_folder() const;

  daw::Result<std::filesystem::path> app_data_dir() const override { return app_data_folder(); }
  daw::Result<std::filesystem::path> resource_dir() const override { return resource_folder(); }
  daw::Result<std::filesystem::path> local_data_dir() const override {
    return local_data_folder();
  }

 private:
  daw::Result<std::filesystem::path> base_folder(std::string_view variable,
                                                 std::string_view home_relative) const;

  Environment environment_;
  std::optional<std::filesystem::path> resource_dir_;
};

// The folder that holds the running executable (/proc/self/exe), or none.
std::optional<std::filesystem::path> executable_folder();

}  // namespace korvanel::platform

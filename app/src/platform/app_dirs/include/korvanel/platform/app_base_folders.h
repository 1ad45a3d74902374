#pragma once

// The three base folders every per-user folder of the application is derived from
// (app_folders.h). The shell's application handle answers them through its path resolver;
// tests answer them with folders of their own.

#include <filesystem>

#include "daw/core/expected.h"

namespace korvanel::platform {

class AppBaseFolders {
 public:
  virtual ~AppBaseFolders() = default;

  // The per-user application data folder, which is also the configuration folder.
  virtual daw::Result<std::filesystem::path> app_data_dir() const = 0;
  // The folder of the program's read-only resources (beside the executable).
  virtual daw::Result<std::filesystem::path> resource_dir() const = 0;
  // The per-user local cache folder (analysis results).
  virtual daw::Result<std::filesystem::path> local_data_dir() const = 0;
};

}  // namespace korvanel::platform

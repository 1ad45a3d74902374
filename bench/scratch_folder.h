#pragma once

// A benchmark program's scratch files: one folder under the temporary folder, made on first
// use and removed with everything in it when the program ends.
//
// The removal is the destructor of the static that holds the folder's path, so it runs while
// the path still exists. Statics that name files in the folder are made after it, hence
// destroyed before it. (An exit handler registered inside a static's initializer runs after
// that static is destroyed, and then reads a freed path.)

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvanel::bench {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvanel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(("benchmark scratch folder " + pattern).c_str());
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program's scratch folder.
inline const std::filesystem::path& scratch_folder() {
  static const ScratchFolder folder;
  return folder.path();
}

}  // namespace korvanel::bench

#pragma once

// Projects for the save and autosave tests, built from small JSON texts, and file helpers.

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvanel/project/project.h"

namespace korvanel::persistence::testing {

// A format 20 document; `more` is spliced in as further root members (",\"k\":v").
std::string project_text(std::string_view id, std::string_view name = "Song",
                         std::string_view more = "");

project::Project project_from(std::string_view text);

project::Project make_project(std::string_view id, std::string_view name = "Song",
                              std::string_view more = "");

std::string file_bytes(const std::filesystem::path& path);

void put_file(const std::filesystem::path& path, std::string_view bytes);

// Entries of `folder` whose names contain ".tmp".
int temporary_files_in(const std::filesystem::path& folder);

// While alive, files cannot grow past `bytes` (writes fail with EFBIG, as on a full disk).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = nullptr;
};

}  // namespace korvanel::persistence::testing

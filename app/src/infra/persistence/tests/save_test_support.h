#pragma once

// Projects for the save and autosave tests, built from small JSON texts, and file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "daw/core/json/io.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence::testing {

// A format 20 document; `more` is spliced in as further root members (",\"k\":v").
inline std::string project_text(std::string_view id, std::string_view name = "Song",
                                std::string_view more = "") {
  return std::string(R"({"formatVersion":20,"id":")") + std::string(id) + R"(","name":")" +
         std::string(name) +
         R"(","bpm":120,"lengthBars":4,"timeSignature":{"numerator":4,"denominator":4},)"
         R"("tracks":[],"mixerRouting":{"outputs":{}})" +
         std::string(more) + "}";
}

inline project::Project project_from(std::string_view text) {
  auto project = daw::json::read_text<project::Project>(text);
  EXPECT_TRUE(project) << project.error();
  return project ? std::move(project).value() : project::Project{};
}

inline project::Project make_project(std::string_view id, std::string_view name = "Song",
                                     std::string_view more = "") {
  return project_from(project_text(id, name, more));
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Entries of `folder` whose names contain ".tmp".
inline int temporary_files_in(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().native().find(".tmp") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace korvanel::persistence::testing

#include <signal.h>
#include <sys/resource.h>

namespace korvanel::persistence::testing {

// While alive, files cannot grow past `bytes` (writes fail with EFBIG, as on a full disk).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = nullptr;
};

}  // namespace korvanel::persistence::testing

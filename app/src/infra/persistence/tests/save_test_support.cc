/*
 * Builds small format-20 project documents from JSON text for the save tests, reads and writes
 * whole files as raw bytes, and counts leftover temporary files. project_text assembles the text,
 * project_from parses it, and make_project chains the two. FileSizeLimit lowers the soft file-size
 * limit for as long as it lives and restores it afterwards.
 */
#include "save_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "daw/core/json/io.h"

namespace korvanel::persistence::testing {

// `id` and `name` are pasted in without escaping, so they must not hold quotes or backslashes; a
// non-empty `more` needs a leading comma to keep the text valid JSON.
std::string project_text(std::string_view id, std::string_view name, std::string_view more) {
  return std::string(R"({"formatVersion":20,"id":")") + std::string(id) + R"(","name":")" +
         std::string(name) +
         R"(","bpm":120,"lengthBars":4,"timeSignature":{"numerator":4,"denominator":4},)"
         R"("tracks":[],"mixerRouting":{"outputs":{}})" +
         std::string(more) + "}";
}

project::Project project_from(std::string_view text) {
  auto project = daw::json::read_text<project::Project>(text);
  EXPECT_TRUE(project) << project.error();
  // On a parse failure the test is already marked failed, and a default Project is returned so the
  // caller can go on.
  return project ? std::move(project).value() : project::Project{};
}

project::Project make_project(std::string_view id, std::string_view name, std::string_view more) {
  return project_from(project_text(id, name, more));
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int temporary_files_in(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Matches ".tmp" anywhere in the name, not only as a suffix.
    if (entry.path().filename().native().find(".tmp") != std::string::npos) ++count;
  }
  return count;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
  // process.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_;
  small.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  ::signal(SIGXFSZ, old_handler_);
}

}  // namespace korvanel::persistence::testing

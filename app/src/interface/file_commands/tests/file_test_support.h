/*
 * Helpers shared by the file command tests: writing and reading real files, turning paths into
 * JSON argument text, and decoding a command's answer into FileEntry records with gtest checks
 * along the way.
 */
#pragma once

// Building real trees for the file command tests and calling the commands through the
// harness with JSON arguments.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/io.h"
#include "daw/core/json/writer.h"
#include "korvanel/protocol/file_records.h"
#include "scratch_dir.h"

namespace korvanel::interface::file_commands {

namespace fs = std::filesystem;
using protocol::FileEntry;
using testing::CommandHarness;

// Returns text as a JSON string literal, so paths holding quotes or non-ASCII characters reach the
// command intact.
inline std::string json_quoted(std::string_view text) {
  std::string out;
  daw::json::append_json_string(out, text);
  return out;
}

inline std::string path_args(std::string_view path) {
  return "{\"path\":" + json_quoted(path) + "}";
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  // Parent folders are made first, so a test can write deep into a tree with one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // A file whose size cannot be read yields "<unreadable>" rather than throwing, so a comparison
  // fails with a readable value.
  if (error) return "<unreadable>";
  std::string bytes(size, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

inline std::vector<FileEntry> entries_of(const testing::CallAnswer& answer) {
  // A rejected call or an unparsable answer records a failure and yields an empty list, which the
  // caller's size or name checks then report.
  EXPECT_TRUE(answer.resolved()) << answer.error();
  auto entries = daw::json::read_text<std::vector<FileEntry>>(answer.json());
  EXPECT_TRUE(entries.has_value()) << answer.json();
  return entries ? *entries : std::vector<FileEntry>{};
}

inline std::vector<std::string> names_of(const std::vector<FileEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries)
    names.push_back(e.name);
  return names;
}

// Every name in `folder`, hidden ones included.
inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename());
  // Sorted so the result does not depend on the order the directory yields its entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvanel::interface::file_commands

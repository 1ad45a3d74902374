#pragma once

// Helpers for the tests of the project load: documents from text, compact text of an edited
// document, fixture files, temporary folders and an independent SHA-256.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"

namespace korvanel::persistence::testing {

inline daw::json::Document parse_document(std::string_view text) {
  auto document = daw::json::Document::parse(text);
  EXPECT_TRUE(document) << document.error();
  if (!document) return daw::json::Document();
  return std::move(document).value();
}

// The document as it is held, compact (members in document order).
inline std::string compact(const daw::json::Value& value) {
  std::string out;
  daw::json::Writer writer(out, daw::json::Layout::compact);
  daw::json::write_value(writer, value);
  return out;
}

inline std::string data_path(std::string_view name) {
  return std::string(KORVANEL_TEST_DATA_DIR) + "/" + std::string(name);
}

inline std::string read_data_file(std::string_view name) {
  std::ifstream file(data_path(name), std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A folder of its own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvanel-load-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }
  std::string write(std::string_view name, std::string_view content) const {
    const std::string target = file(name);
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return target;
  }

 private:
  std::filesystem::path path_;
};

// The digest by the system's sha256sum, a tool independent of our code, over `bytes`.
inline std::string sha256sum(std::string_view bytes) {
  const TempDir dir;
  const std::string path = dir.write("input", bytes);
  const std::string command = "sha256sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char digest[65] = {};
  const std::size_t read = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, read);
}

}  // namespace korvanel::persistence::testing

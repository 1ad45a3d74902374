#include "load_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "daw/core/json/writer.h"

namespace korvanel::persistence::testing {

daw::json::Document parse_document(std::string_view text) {
  auto document = daw::json::Document::parse(text);
  EXPECT_TRUE(document) << document.error();
  if (!document) return daw::json::Document();
  return std::move(document).value();
}

std::string compact(const daw::json::Value& value) {
  std::string out;
  daw::json::Writer writer(out, daw::json::Layout::compact);
  daw::json::write_value(writer, value);
  return out;
}

std::string data_path(std::string_view name) {
  return std::string(KORVANEL_TEST_DATA_DIR) + "/" + std::string(name);
}

std::string read_data_file(std::string_view name) {
  std::ifstream file(data_path(name), std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvanel-load-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
  const std::string target = file(name);
  std::ofstream out(target, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return target;
}

std::string sha256sum(std::string_view bytes) {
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

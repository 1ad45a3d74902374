#pragma once

// Helpers for the tests of the project load: documents from text, compact text of an edited
// document, fixture files, temporary folders and an independent SHA-256.

#include <filesystem>
#include <string>
#include <string_view>

#include "daw/core/json/value.h"

namespace korvanel::persistence::testing {

daw::json::Document parse_document(std::string_view text);

// The document as it is held, compact (members in document order).
std::string compact(const daw::json::Value& value);

std::string data_path(std::string_view name);

std::string read_data_file(std::string_view name);

// A folder of its own, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The digest by the system's sha256sum, a tool independent of our code, over `bytes`.
std::string sha256sum(std::string_view bytes);

}  // namespace korvanel::persistence::testing

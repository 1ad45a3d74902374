#pragma once

// The project documents in tests/data, read the way a project file is opened, for the tests
// that compile whole projects.

#include <fstream>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/project/project.h"

namespace korvanel::playback::testing {

inline std::string fixture_path(std::string_view file) {
  return std::string(KORVANEL_TEST_DATA_DIR) + "/" + std::string(file);
}

inline daw::Result<std::string> read_text_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return daw::fail("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The document tests/data/<file>; an error names the file.
inline daw::Result<project::Project> load_fixture_project(std::string_view file) {
  const auto text = read_text_file(fixture_path(file));
  if (!text) return daw::fail(text.error());
  auto loaded = persistence::load_project_document(*text, {});
  if (!loaded) return daw::fail(std::string(file) + ": " + loaded.error());
  return std::move(loaded->project);
}

}  // namespace korvanel::playback::testing

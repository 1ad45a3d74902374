#pragma once

// Shared by the tests of this library: the test bundles, a temporary folder, the journal.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daw/plugin_api/plugin_identifier.h"

namespace daw::vst3::testing {

// The class ids of the gain effect's processor and the synth.
inline constexpr const char* kGainCid = "4B564C4741494E50524F434553534F52";
inline constexpr const char* kSynthCid = "4B564C53594E5448494E5354524D4E54";

inline plugin::PluginIdentifier identifier(const std::filesystem::path& bundle,
                                           std::string class_id) {
  return plugin::Vst3PluginIdentifier{bundle.string(), std::move(class_id)};
}

// Switches behaviours of the test plug-ins while alive (see bundle_support.h).
class ScopedBehaviour {
 public:
  explicit ScopedBehaviour(const char* words) {
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", words, 1);
  }
  ~ScopedBehaviour() { unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR"); }
  ScopedBehaviour(const ScopedBehaviour&) = delete;
  ScopedBehaviour& operator=(const ScopedBehaviour&) = delete;
};

inline std::filesystem::path test_bundle(const std::string& name) {
  return std::filesystem::path(KORVANEL_TEST_VST3_DIR) / (name + ".vst3");
}

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvanel-vst3-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb"); file != nullptr) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
      text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

// A private copy of a test bundle: its module is a different file, so loading it here never
// shares the process's copy of the original.
inline std::filesystem::path copy_bundle(const std::string& name, const TempFolder& into,
                                         const std::string& as = "") {
  const std::filesystem::path target = into / ((as.empty() ? name : as) + ".vst3");
  std::filesystem::copy(test_bundle(name), target, std::filesystem::copy_options::recursive);
  return target;
}

// The test plug-ins' call journal, switched on while alive.
class Journal {
 public:
  Journal() : path_(folder_ / "journal.txt") {
    setenv("KORVANEL_TEST_PLUGIN_JOURNAL", path_.c_str(), 1);
  }
  ~Journal() { unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL"); }

  // The calls in order, without their thread ids.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(path_));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
  }
  // The thread id written with the first line naming `call`, or -1.
  long thread_of(const std::string& call) const {
    std::istringstream lines(read_file(path_));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t space = line.find(' ');
      if (line.substr(space + 1) == call) return std::stol(line.substr(0, space));
    }
    return -1;
  }

 private:
  TempFolder folder_;
  std::filesystem::path path_;
};

}  // namespace daw::vst3::testing

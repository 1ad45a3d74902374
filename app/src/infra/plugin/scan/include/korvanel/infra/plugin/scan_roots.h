#pragma once

// The folders a scan searches: the standard VST3 folders that exist (~/.vst3, /usr/lib/vst3,
// /usr/local/lib/vst3), then the entries of KORVANEL_VST3_DIR, then the request's extra
// folders that are not listed yet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::infra::plugin {

inline constexpr std::string_view kVst3DirVariable = "KORVANEL_VST3_DIR";

struct ScanRootsEnvironment {
  // The standard folders to list, in order.
  std::vector<std::filesystem::path> standard;
  // The variable's value when it is set and valid UTF-8.
  std::optional<std::string> vst3_dir;

  // From this process: the standard folders that exist and the environment.
  static ScanRootsEnvironment from_process();
};

// A search path split on ":" and ";"; a double quote switches quoting on and off, so a
// separator inside quotes stays, and the quotes are dropped. Empty entries are left out.
std::vector<std::string> split_search_path(std::string_view value);

// Standard folders, the variable's entries as they are, then each extra folder unless it
// equals (as a path) one already listed.
std::vector<std::filesystem::path> plugin_scan_roots(
    const std::vector<std::filesystem::path>& extra_dirs, const ScanRootsEnvironment& environment);

}  // namespace korvanel::infra::plugin

/*
 * Works out the folders a plug-in scan searches. The standard list is the user's ".vst3" folder
 * under HOME and two system folders, keeping only those that exist as directories. Next come the
 * entries of a search-path variable, split on ';' or ':' outside double quotes. Last come
 * caller-supplied extra directories not already present. Environment values that are unset or not
 * valid UTF-8 are treated as absent.
 */
#include "korvanel/infra/plugin/scan_roots.h"

#include <cstdlib>
#include <system_error>

#include "daw/core/path_compare.h"
#include "daw/core/utf8.h"

namespace korvanel::infra::plugin {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> utf8_variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one holding invalid UTF-8 are both treated as missing.
  if (value == nullptr || !daw::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

ScanRootsEnvironment ScanRootsEnvironment::from_process() {
  ScanRootsEnvironment out;
  std::vector<fs::path> candidates;
  // An empty HOME adds no user folder, so no relative ".vst3" path is ever scanned.
  if (const auto home = utf8_variable("HOME"); home && !home->empty()) {
    candidates.push_back(fs::path(*home) / ".vst3");
  }
  candidates.emplace_back("/usr/lib/vst3");
  candidates.emplace_back("/usr/local/lib/vst3");
  for (fs::path& candidate : candidates) {
    if (is_folder(candidate)) out.standard.push_back(std::move(candidate));
  }
  // The variable is kept unsplit and unchecked; plugin_scan_roots splits it later.
  out.vst3_dir = utf8_variable(std::string(kVst3DirVariable).c_str());
  return out;
}

// Quotes only switch a flag and are dropped, so "a:b";c gives "a:b" and "c". Empty entries, such
// as those from "::", are skipped.
std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> out;
  std::string entry;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ';' || c == ':') && !quoted) {
      if (!entry.empty()) out.push_back(std::move(entry));
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  if (!entry.empty()) out.push_back(std::move(entry));
  return out;
}

std::vector<fs::path> plugin_scan_roots(const std::vector<fs::path>& extra_dirs,
                                        const ScanRootsEnvironment& environment) {
  std::vector<fs::path> roots = environment.standard;
  if (environment.vst3_dir) {
    // Variable entries are added without checking that they exist or whether they repeat a
    // standard folder.
    for (std::string& entry : split_search_path(*environment.vst3_dir)) {
      roots.emplace_back(std::move(entry));
    }
  }
  for (const fs::path& extra : extra_dirs) {
    bool listed = false;
    for (const fs::path& root : roots) {
      // An extra directory is dropped when it matches an existing root by path components, so the
      // earlier position of that root is kept.
      if (daw::path_components_eq(root.native(), extra.native())) {
        listed = true;
        break;
      }
    }
    if (!listed) roots.push_back(extra);
  }
  return roots;
}

}  // namespace korvanel::infra::plugin

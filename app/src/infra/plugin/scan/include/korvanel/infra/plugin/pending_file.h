#pragma once

// The pending file, "plugin_scan_pending.txt" beside the cache file: the bundles being probed
// right now. A bundle still listed when a run starts was being probed when the application
// ended, and that run skips it. UTF-8, one path a line, line feeds between lines, in path
// order without duplicates. Every operation ignores the file system's errors but the write's.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/path_compare.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kPendingFileName = "plugin_scan_pending.txt";

struct PathComponentsLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return daw::path_components_less(a.native(), b.native());
  }
};

using PendingSet = std::set<std::filesystem::path, PathComponentsLess>;

// The key two paths share exactly when they are equal as paths, for hashed sets and indexes.
std::string path_key(std::string_view path);

// The lines of `text` without Unicode white space at their ends, empty ones left out, in
// order; a carriage return before a line feed goes with the white space.
std::vector<std::filesystem::path> collect_scan_entries(std::string_view text);

// Empty when the file is missing, unreadable or not UTF-8. Duplicates stay.
std::vector<std::filesystem::path> read_pending_list(const std::filesystem::path& file);
void delete_pending_file(const std::filesystem::path& file);
// Deletes the file for an empty set.
daw::Status write_pending_list(const std::filesystem::path& file, const PendingSet& bundles);
void add_pending_entry(const std::filesystem::path& file, const std::filesystem::path& bundle);
void remove_pending_entry(const std::filesystem::path& file, const std::filesystem::path& bundle);

}  // namespace korvanel::infra::plugin

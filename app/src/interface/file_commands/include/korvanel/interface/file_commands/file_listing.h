#pragma once

// Folder listings for the page: list_dir (one folder, at most 5000 entries) and search_paths
// (names under a set of folders, breadth first, at most 10000 entries read and 200 found).
// Hidden names (a leading ".") are left out; a symbolic link is an entry of its own that is
// never followed (listed as a file, never entered). Both sort folders first, then by the
// lower-cased name as UTF-8 bytes. Paths go to the page as text, invalid UTF-8 replaced by
// U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/file_records.h"

namespace korvanel::interface::file_commands {

inline constexpr std::size_t kListDirMaxEntries = 5000;
inline constexpr std::size_t kSearchMaxExamined = 10000;
inline constexpr std::size_t kSearchMaxResults = 200;

// Full Unicode lower-casing (ASCII without allocation beyond the copy).
std::string lower_case(std::string_view text);

// The lower-cased text after the last "." of a file name; none without a dot, for a name
// whose only dot leads it, or when that part is not valid UTF-8.
std::optional<std::string> file_extension(std::string_view name);

// "path must be absolute: {path}" for a relative or empty path.
daw::Status require_absolute(std::string_view path);

// Folders first, then the lower-cased names as bytes; stable.
void sort_entries(std::vector<protocol::FileEntry>& entries);

daw::Result<std::vector<protocol::FileEntry>> list_dir_body(std::string path);
daw::Result<std::vector<protocol::FileEntry>> search_paths_body(std::vector<std::string> roots,
                                                                std::string query);

}  // namespace korvanel::interface::file_commands

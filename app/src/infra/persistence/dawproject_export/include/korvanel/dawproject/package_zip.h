#pragma once

// Writing a DAWproject package's ZIP archive to a file. Every entry is stored the same way:
// deflate at level 6, dated 1980-01-01 00:00:00, made on Unix with mode 0100644; no folders,
// no comments, no encryption and no ZIP64, so an entry or archive past 4 GiB is refused
// rather than written. Audio entries stream from their files; only the XML texts and the
// presets are held in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"

namespace korvanel::dawproject {

// One entry after the two XML files: a preset held in memory, or an audio file read from disk
// while the archive is written.
struct DawprojectPackageFile {
  std::string entry_name;
  std::vector<unsigned char> bytes;                  // when `source_file` is absent
  std::optional<std::filesystem::path> source_file;  // streamed
  std::uint64_t source_size = 0;                     // bytes of `source_file`

  std::uint64_t size() const { return source_file ? source_size : bytes.size(); }
};

// Largest entry and archive we write without ZIP64.
inline constexpr std::uint64_t kDawprojectZipMaxBytes = 0xFFFF'FFFFull;

// Writes "project.xml", "metadata.xml" (when given) and `files` in that order into a new
// archive at `archive_path` (created or truncated). Each name passes the entry-path check and
// may appear once ("duplicate DAWproject ZIP entry: {name}"). On any failure nothing is left
// at `archive_path` and the error text is returned: the check's, libzip's, or
// "DAWproject ZIP entry is larger than 4 GiB: {name}" /
// "DAWproject package would be larger than 4 GiB".
daw::Status write_dawproject_entries(const std::filesystem::path& archive_path,
                                     std::string_view project_xml,
                                     std::optional<std::string_view> metadata_xml,
                                     const std::vector<DawprojectPackageFile>& files);

}  // namespace korvanel::dawproject

#pragma once

// Replies of the file-system commands and of the thumbnail listing, and the entries of the
// recent-projects menu the page sends.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/json/record.h"

namespace korvanel::protocol {

// Reply of file_metadata.
struct FileMetadata {
  std::uint64_t mtime_ms = 0;  // since the Unix epoch; 0 before it
  std::uint64_t size = 0;
  bool operator==(const FileMetadata&) const = default;
};

constexpr auto json_record(FileMetadata*) {
  using daw::json::field;
  return daw::json::record<FileMetadata>("FileMetadata", field("mtimeMs", &FileMetadata::mtime_ms),
                                         field("size", &FileMetadata::size));
}

// Element of the replies of list_dir and search_paths.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;          // 0 for a folder
  std::optional<std::string> ext;  // lower case; null for a folder or a file without one
  bool operator==(const FileEntry&) const = default;
};

constexpr auto json_record(FileEntry*) {
  using daw::json::field;
  return daw::json::record<FileEntry>(
      "FileEntry", field("name", &FileEntry::name), field("path", &FileEntry::path),
      field("isDir", &FileEntry::is_dir), field("size", &FileEntry::size),
      field("ext", &FileEntry::ext));
}

// Element of the reply of list_track_thumbnails. `source` and `filename` are the two keys a
// track stores, so an entry can be stored on a track unchanged.
struct TrackThumbnailEntry {
  std::string source;  // "app" or "factory"
  std::string filename;
  std::string data_url;  // "data:<mime>;base64,<bytes>"
  bool operator==(const TrackThumbnailEntry&) const = default;
};

constexpr auto json_record(TrackThumbnailEntry*) {
  using daw::json::field;
  using E = TrackThumbnailEntry;
  return daw::json::record<E>("TrackThumbnailEntry", field("source", &E::source),
                              field("filename", &E::filename), field("dataUrl", &E::data_url));
}

// Element of the argument `items` of set_recent_projects.
struct RecentItem {
  std::string path;
  std::string label;  // what the native menu shows
  bool operator==(const RecentItem&) const = default;
};

constexpr auto json_record(RecentItem*) {
  using daw::json::field;
  return daw::json::record<RecentItem>("RecentItem", field("path", &RecentItem::path),
                                       field("label", &RecentItem::label));
}

}  // namespace korvanel::protocol

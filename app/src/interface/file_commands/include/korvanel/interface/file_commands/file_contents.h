#pragma once

// Single files for the page: metadata, folders made on demand, text files read (at most
// 2 MiB, UTF-8) and written (atomically: a crash leaves the old text or the new one), and
// images read as data URLs (at most 20 MiB, five media types).

#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/protocol/file_records.h"

namespace korvanel::interface::file_commands {

inline constexpr std::uint64_t kMaxTextFileBytes = 2097152;
inline constexpr std::uint64_t kMaxImageFileBytes = 20971520;

// The media type of a lower-cased image extension (png, jpg, jpeg, gif, svg, webp), or empty.
std::string_view image_media_type(std::string_view extension);

// "data:<type>;base64,<bytes>", or "unsupported image type: {extension}".
daw::Result<std::string> image_data_url(std::string_view extension, std::string_view bytes);

// The whole file, or the OS error text.
daw::Result<std::string> read_whole_file(const char* path);

daw::Status ensure_dir_body(std::string path);
daw::Result<protocol::FileMetadata> file_metadata_body(std::string path);
daw::Result<std::string> read_text_file_body(std::string path);
daw::Status write_text_file_body(std::string path, std::string contents);
daw::Result<std::string> read_image_data_url_body(std::string path);

}  // namespace korvanel::interface::file_commands

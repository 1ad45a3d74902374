/*
 * Reads, writes and describes files for the page's commands, and each body first refuses a
 * relative path. Reads go through read_whole_file, which reads a descriptor to its end. Text reads
 * cap the size from stat and demand valid UTF-8. Image reads cap the size, map the lowercased
 * extension to a media type and base64-encode the bytes into a data: URL. Writes create any
 * missing parent folders and then replace the target through platform::replace_file_atomic. System
 * failures become daw errors carrying the errno's text.
 */
#include "korvanel/interface/file_commands/file_contents.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "korvanel/platform/atomic_file.h"
#include "korvanel/platform/dir_ops.h"
#include "korvanel/interface/file_commands/file_listing.h"

namespace korvanel::interface::file_commands {
namespace {

namespace fs = std::filesystem;

daw::Unexpected<std::string> os_failure(int error) {
  return daw::fail(daw::os_error_text(error));
}

// Milliseconds since the epoch, with nanoseconds truncated, not rounded: 1700000000 s and
// 123999999 ns give 1700000000000 + 123 = 1700000000123. A time before the epoch gives 0.
std::uint64_t mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000u;
}

std::string too_large(std::string_view what, std::uint64_t length, std::uint64_t max) {
  return std::string(what) + " too large (" + std::to_string(length) + " bytes; max " +
         std::to_string(max) + ")";
}

}  // namespace

// Compared exactly as given, so callers pass file_extension's lowercased form. An empty view means
// the type is unsupported.
std::string_view image_media_type(std::string_view extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "webp") return "image/webp";
  return {};
}

daw::Result<std::string> image_data_url(std::string_view extension, std::string_view bytes) {
  const std::string_view type = image_media_type(extension);
  if (type.empty()) return daw::fail("unsupported image type: " + std::string(extension));
  std::string url = "data:";
  url.append(type).append(";base64,");
  const std::size_t prefix = url.size();
  // Base64 takes 4 characters for each started group of 3 bytes, plus one slot for the NUL. For 4
  // bytes that is 4 * ((4 + 2) / 3) + 1 = 9.
  url.resize(prefix + 4 * ((bytes.size() + 2) / 3) + 1);  // EVP_EncodeBlock adds a NUL
  // In pieces, so that no length passed to OpenSSL can overflow its int.
  constexpr std::size_t kPiece = 3 * (1u << 20);
  // kPiece is a multiple of 3, so every piece except the last encodes without '=' padding and the
  // pieces join into one valid text. `out` advances by EVP_EncodeBlock's count, which leaves out
  // the NUL.
  std::size_t out = prefix;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    out += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(url.data() + out),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  // Drops the slot of the final NUL, so the string ends at the last base64 character.
  url.resize(out);
  return url;
}

// The stat size only reserves memory. The loop reads until read returns 0, so the result is
// whatever the file holds while it is read. EINTR retries the read, and any other error closes the
// descriptor and fails.
daw::Result<std::string> read_whole_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ::ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return os_failure(error);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

daw::Status ensure_dir_body(std::string path) {
  if (auto absolute = require_absolute(path); !absolute) return absolute;
  return platform::ensure_dir_all(path);
}

daw::Result<protocol::FileMetadata> file_metadata_body(std::string path) {
  if (auto absolute = require_absolute(path); !absolute) return daw::fail(absolute.error());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_failure(errno);
  return protocol::FileMetadata{mtime_ms(info), static_cast<std::uint64_t>(info.st_size)};
}

daw::Result<std::string> read_text_file_body(std::string path) {
  if (auto absolute = require_absolute(path); !absolute) return daw::fail(absolute.error());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_failure(errno);
  const auto length = static_cast<std::uint64_t>(info.st_size);
  // The cap is checked before reading, so an oversized file is never loaded. 2097153 bytes gives
  // "file too large (2097153 bytes; max 2097152)". stat follows links, and a folder passes this
  // step but fails in read_whole_file with EISDIR.
  if (length > kMaxTextFileBytes) return daw::fail(too_large("file", length, kMaxTextFileBytes));
  auto text = read_whole_file(path.c_str());
  if (!text) return text;
  if (!daw::is_valid_utf8(*text)) return daw::fail("stream did not contain valid UTF-8");
  return text;
}

daw::Status write_text_file_body(std::string path, std::string contents) {
  if (auto absolute = require_absolute(path); !absolute) return absolute;
  const fs::path target(path);
  // A trailing slash leaves no file name, and it is refused before any folder is created.
  if (!target.has_filename()) return os_failure(EISDIR);  // "/a/b/" names a folder
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    if (auto made = platform::ensure_dir_all(folder); !made) return made;
  }
  // A non-empty result carries the errno of the step that failed.
  if (auto failure = platform::replace_file_atomic(target, contents)) {
    return os_failure(failure->error);
  }
  return {};
}

daw::Result<std::string> read_image_data_url_body(std::string path) {
  if (auto absolute = require_absolute(path); !absolute) return daw::fail(absolute.error());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_failure(errno);
  // Unlike a text read, a folder is refused here, before reading, with its own message.
  if (!S_ISREG(info.st_mode)) return daw::fail("path is not a file");
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length > kMaxImageFileBytes) return daw::fail(too_large("image", length, kMaxImageFileBytes));
  // file_extension lowercases, so "photo.JPG" maps to image/jpeg. A name whose only dot is its
  // first character, such as ".png", has no extension.
  auto extension = file_extension(fs::path(path).filename().native());
  if (!extension) return daw::fail("image path has no extension");
  auto bytes = read_whole_file(path.c_str());
  if (!bytes) return bytes;
  return image_data_url(*extension, *bytes);
}

}  // namespace korvanel::interface::file_commands

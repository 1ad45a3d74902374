/*
 * Keeps the user's preferences as one text file in the app data folder. A load resolves the path
 * from the app's folders and reads the whole file back as UTF-8 text, with a missing file giving
 * no text rather than an error. A save replaces the file atomically through a fixed temporary name
 * beside it, and one mutex keeps the saves of a process in turn.
 */
#include "korvanel/platform/preferences_store.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "korvanel/platform/atomic_file.h"
#include "korvanel/platform/dir_ops.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;

// The OS error of the read, or none when it went through.
std::optional<int> read_all(int fd, std::string& out) {
  char buffer[16 * 1024];
  for (;;) {
    const ::ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read of zero bytes is end of file, so the whole text has been gathered.
    if (count == 0) return std::nullopt;
    if (count < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string read_failed(const fs::path& path, std::string_view error) {
  return "read " + daw::make_valid_utf8(path.native()) + ": " + std::string(error);
}

}  // namespace

daw::Result<fs::path> preferences_path(const AppBaseFolders& app) {
  auto data = app.app_data_dir();
  if (!data) return daw::fail("resolve app data dir: " + std::move(data).error());
  return *data / kPreferencesFileName;
}

daw::Result<std::optional<std::string>> read_preferences_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file, or no folder above it, is not an error: the load answers with no text.
    if (errno == ENOENT) return std::optional<std::string>();
    return daw::fail(read_failed(path, daw::os_error_text(errno)));
  }
  std::string text;
  const std::optional<int> error = read_all(fd, text);
  ::close(fd);
  if (error) return daw::fail(read_failed(path, daw::os_error_text(*error)));
  if (!daw::is_valid_utf8(text)) {
    return daw::fail(read_failed(path, "stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

daw::Status preferences_save_body(std::string json, const AppBaseFolders& app) {
  auto path = preferences_path(app);
  if (!path) return daw::fail(std::move(path).error());
  // Every save uses the same fixed temporary file, so two saves at once in this process would
  // write into it together; this single lock keeps them in turn.
  static std::mutex saving;
  const std::lock_guard lock(saving);
  return write_json_file_atomic(*path, json, kPrivateFolderMode);
}

daw::Result<std::optional<std::string>> preferences_load_body(const AppBaseFolders& app) {
  auto path = preferences_path(app);
  if (!path) return daw::fail(std::move(path).error());
  return read_preferences_file(*path);
}

}  // namespace korvanel::platform

#include "korvanel/bootstrap/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;

std::string display(const fs::path& path) {
  return daw::make_valid_utf8(path.native());
}

daw::Unexpected<std::string> failed(std::string_view step, const fs::path& path, int error) {
  return daw::fail(std::string(step) + display(path) + ": " + daw::os_error_text(error));
}

// Retries interrupted and short writes; errno is left set on failure.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ::ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the rename durable. The new file is already in place, so a folder that cannot be
// flushed does not turn the save into a failure.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path atomic_temporary_path(const fs::path& path) {
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  return temporary;
}

daw::Status write_json_file_atomic(const fs::path& path, std::string_view text,
                                   unsigned folder_mode) {
  if (!path.has_relative_path()) return daw::fail("no parent dir for " + display(path));
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = ensure_dir_all(folder, folder_mode); !made) {
      return daw::fail("create " + display(folder) + ": " + made.error());
    }
  }

  const fs::path temporary = atomic_temporary_path(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed("create ", temporary, errno);
  if (!write_all(fd, text)) {
    const int error = errno;
    ::close(fd);
    return failed("write ", temporary, error);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return failed("fsync ", temporary, error);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("rename to ", path, errno);
  sync_folder(folder);
  return {};
}

}  // namespace korvanel::bootstrap

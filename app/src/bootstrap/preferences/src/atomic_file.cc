#include "korvanel/bootstrap/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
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

namespace {

// The temporary file, open for writing, or the failure's text.
struct Temporary {
  int fd = -1;
  fs::path path;
};

daw::Result<Temporary> open_temporary(const fs::path& path, TemporaryName name) {
  Temporary temporary;
  if (name == TemporaryName::fixed) {
    temporary.path = atomic_temporary_path(path);
    temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (temporary.fd < 0) return failed("create ", temporary.path, errno);
    return temporary;
  }
  std::string pattern = path.native() + ".tmp.XXXXXX";
  temporary.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  temporary.path = std::move(pattern);
  if (temporary.fd < 0) return failed("create ", temporary.path, errno);
  return temporary;
}

}  // namespace

daw::Status write_file_atomic(const fs::path& path, std::string_view text,
                              const AtomicWriteOptions& options) {
  if (!path.has_relative_path()) return daw::fail("no parent dir for " + display(path));
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = ensure_dir_all(folder, options.folder_mode); !made) {
      return daw::fail("create " + display(folder) + ": " + made.error());
    }
  }

  auto opened = open_temporary(path, options.temporary);
  if (!opened) return daw::fail(std::move(opened).error());
  const Temporary temporary = std::move(*opened);
  // A uniquely named temporary file would never be reused: it goes when the save fails.
  const auto give_up = [&](std::string_view step, const fs::path& named, int error) {
    if (options.temporary == TemporaryName::unique) ::unlink(temporary.path.c_str());
    return failed(step, named, error);
  };
  if (!write_all(temporary.fd, text)) {
    const int error = errno;
    ::close(temporary.fd);
    return give_up("write ", temporary.path, error);
  }
  if (::fsync(temporary.fd) != 0) {
    const int error = errno;
    ::close(temporary.fd);
    return give_up("fsync ", temporary.path, error);
  }
  ::close(temporary.fd);
  if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
    return give_up("rename to ", path, errno);
  }
  sync_folder(folder);
  return {};
}

daw::Status write_json_file_atomic(const fs::path& path, std::string_view text,
                                   unsigned folder_mode) {
  return write_file_atomic(path, text, {folder_mode, TemporaryName::fixed});
}

}  // namespace korvanel::bootstrap

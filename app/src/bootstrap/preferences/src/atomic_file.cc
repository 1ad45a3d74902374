#include "korvanel/bootstrap/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "daw/core/uuid.h"

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;
using Step = AtomicWriteFailure::Step;

std::string display(const fs::path& path) {
  return daw::utf8_lossy(path.native());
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

// Writes, flushes and renames an open temporary file; closes it.
std::optional<AtomicWriteFailure> finish(int fd, const fs::path& temporary, const fs::path& path,
                                         std::string_view text) {
  if (!write_all(fd, text)) {
    const int error = errno;
    ::close(fd);
    return AtomicWriteFailure{Step::Write, temporary, error};
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return AtomicWriteFailure{Step::Fsync, temporary, error};
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return AtomicWriteFailure{Step::Rename, path, errno};
  }
  sync_folder(path.parent_path());
  return std::nullopt;
}

// The file a write to `path` lands in: the final target of a symbolic link, else `path`.
fs::path write_target(const fs::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? fs::path(resolved.get()) : path;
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
  if (fd < 0) return daw::fail("create " + display(temporary) + ": " + daw::os_error_text(errno));
  if (auto failure = finish(fd, temporary, path, text)) {
    static constexpr const char* kSteps[] = {"create ", "write ", "fsync ", "rename to "};
    return daw::fail(kSteps[static_cast<int>(failure->step)] + display(failure->file) + ": " +
                     daw::os_error_text(failure->error));
  }
  return {};
}

std::optional<AtomicWriteFailure> replace_file_atomic(const fs::path& path, std::string_view text) {
  const fs::path target = write_target(path);
  fs::path temporary = target;
  temporary.replace_filename("." + target.filename().native() + "." +
                             daw::new_uuid_v4().substr(0, 8) + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return AtomicWriteFailure{Step::Create, temporary, errno};
  // The replacement keeps the permissions the user gave the file.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  auto failure = finish(fd, temporary, target, text);
  if (failure) ::unlink(temporary.c_str());
  return failure;
}

}  // namespace korvanel::bootstrap

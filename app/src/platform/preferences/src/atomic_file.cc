#include "korvanel/platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "daw/core/atomic_file.h"
#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "daw/core/uuid.h"
#include "korvanel/platform/process_leftovers.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;

// Advanced for every temporary name formed, so that concurrent saves never share one.
std::atomic<std::uint64_t> g_temporary_counter{0};

std::string display(const fs::path& path) {
  return daw::make_valid_utf8(path.native());
}

daw::Unexpected<std::string> failed(std::string_view step, const fs::path& path, int error) {
  return daw::fail(std::string(step) + display(path) + ": " + daw::os_error_text(error));
}

}  // namespace

fs::path atomic_temporary_path(const fs::path& path) {
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  return temporary;
}

namespace {

// The temporary file's name. A unique one is created here (mode 0600) so that no other writer
// can take it; the replacement then opens it again.
daw::Result<fs::path> temporary_name(const fs::path& path, TemporaryName name) {
  if (name == TemporaryName::fixed) return atomic_temporary_path(path);
  std::string pattern = path.native() + ".tmp.XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return failed("create ", pattern, errno);
  ::close(fd);
  return fs::path(std::move(pattern));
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

  auto named = temporary_name(path, options.temporary);
  if (!named) return daw::fail(std::move(named).error());
  const fs::path temporary = std::move(*named);
  // A uniquely named temporary file would never be reused: it goes when the save fails.
  const auto on_failure = options.temporary == TemporaryName::unique
                              ? daw::OnFailure::remove_temporary
                              : daw::OnFailure::keep_temporary;
  auto replaced = daw::replace_file_atomically(path, temporary, text, on_failure);
  if (!replaced) {
    const daw::AtomicWriteFailure failure = replaced.error();
    switch (failure.step) {
      case daw::AtomicWriteStep::open_temporary:
        return failed("create ", temporary, failure.error);
      case daw::AtomicWriteStep::sync_file:
        return failed("fsync ", temporary, failure.error);
      case daw::AtomicWriteStep::rename:
        return failed("rename to ", path, failure.error);
      case daw::AtomicWriteStep::sync_folder:
        return {};  // the new file is in place; an unflushed folder does not undo the save
      default:
        return failed("write ", temporary, failure.error);
    }
  }
  return {};
}

daw::Status write_json_file_atomic(const fs::path& path, std::string_view text,
                                   unsigned folder_mode) {
  return write_file_atomic(path, text, {folder_mode, TemporaryName::fixed});
}

namespace {

// The file a write to `path` lands in: the final target of a symbolic link, else `path`.
fs::path write_target(const fs::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? fs::path(resolved.get()) : path;
}

}  // namespace

std::optional<FileReplaceFailure> replace_file_atomic(const fs::path& path, std::string_view text) {
  using Step = FileReplaceFailure::Step;
  const fs::path target = write_target(path);
  fs::path temporary = target;
  temporary.replace_filename("." + target.filename().native() + "." +
                             daw::new_uuid_v4().substr(0, 8) + ".tmp");
  // Created here, exclusively, so that no other writer shares it and the replacement keeps the
  // permissions the user gave the file; the replacement itself opens it again.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return FileReplaceFailure{Step::Create, temporary, errno};
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  ::close(fd);
  auto replaced =
      daw::replace_file_atomically(target, temporary, text, daw::OnFailure::remove_temporary);
  if (replaced) return std::nullopt;
  const daw::AtomicWriteFailure failure = replaced.error();
  switch (failure.step) {
    case daw::AtomicWriteStep::open_temporary:
      return FileReplaceFailure{Step::Create, temporary, failure.error};
    case daw::AtomicWriteStep::sync_file:
      return FileReplaceFailure{Step::Fsync, temporary, failure.error};
    case daw::AtomicWriteStep::rename:
      return FileReplaceFailure{Step::Rename, target, failure.error};
    case daw::AtomicWriteStep::sync_folder:
      return std::nullopt;  // the new file is in place
    default:
      return FileReplaceFailure{Step::Write, temporary, failure.error};
  }
}

namespace {

// What `replace` does between the folders made and the temporary file created (open for
// writing, its descriptor given) and the clean-up after it succeeded; `replace` returns its
// failure worded.
using Replace =
    std::function<daw::Status(const fs::path& target, const fs::path& temporary, int temporary_fd)>;

// Names taken by files of other processes (a process elsewhere with this one's id) are
// skipped; this many in a row is no accident.
constexpr int kTemporaryNameAttempts = 100;

daw::Status write_document(const std::string& path, const Replace& replace) {
  const fs::path target(path);
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return daw::fail(daw::os_error_text(error));
  }

  std::string name = target.filename().native();
  if (name.empty() || !daw::is_valid_utf8(name)) name = "project.korvanel";
  // The writer holds a lock on its temporary file until the rename is done: a save of the
  // same file elsewhere removes it only once that lock is free (remove_dead_process_leftovers).
  const std::string prefix = "." + name + ".tmp-";
  const std::string owner = prefix + std::to_string(::getpid()) + "-";
  fs::path temporary;
  OwnerLock lock;
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t counter = g_temporary_counter.fetch_add(1, std::memory_order_relaxed);
    temporary = folder / (owner + std::to_string(counter));
    auto created = create_owner_lock(temporary);
    if (created) {
      lock = std::move(*created);
      break;
    }
    const int error = created.error();
    if ((error != EEXIST && error != EAGAIN) || attempt == kTemporaryNameAttempts) {
      return daw::fail(daw::os_error_text(error));
    }
  }
  if (auto replaced = replace(target, temporary, lock.fd()); !replaced) return replaced;
  remove_dead_process_leftovers(folder.empty() ? fs::path(".") : folder, prefix);
  return {};
}

}  // namespace

daw::Status write_file_atomically(const std::string& path, std::string_view bytes) {
  return write_document(path, [bytes](const fs::path& target, const fs::path& temporary, int fd) {
    auto replaced = daw::replace_file_atomically(target, temporary, bytes,
                                                 daw::OnFailure::remove_temporary, fd);
    if (!replaced) return daw::Status(daw::fail(daw::os_error_text(replaced.error().error)));
    return daw::Status();
  });
}

daw::Status write_file_atomically(const std::string& path, const AtomicContent& content) {
  const auto replace = [&content](const fs::path& target, const fs::path& temporary, int fd) {
    daw::Status made;
    auto replaced = daw::replace_file_atomically(
        target, temporary,
        [&](daw::AtomicWriteStream& stream) {
          made = content(stream);
          return made.has_value();
        },
        daw::OnFailure::remove_temporary, fd);
    if (replaced) return daw::Status();
    // Error 0: the content gave up for its own reason, which it words.
    if (replaced.error().error == 0 && !made) return made;
    return daw::Status(daw::fail(daw::os_error_text(replaced.error().error)));
  };
  return write_document(path, replace);
}

}  // namespace korvanel::platform

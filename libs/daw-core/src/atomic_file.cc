#include "daw/core/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace daw {
namespace {

namespace fs = std::filesystem;

std::atomic<AtomicWriteHook> g_hook{nullptr};

void reached(AtomicWriteStep step) {
  if (const AtomicWriteHook hook = g_hook.load(std::memory_order_acquire)) hook(step);
}

// Retries interrupted and short writes; errno is left set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int fsync_retrying(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Makes the rename durable. The new file is already in place, so a folder that cannot be
// flushed does not turn the write into a failure.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync_retrying(fd);
  ::close(fd);
}

}  // namespace

void set_atomic_write_hook(AtomicWriteHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

Expected<void, AtomicWriteFailure> replace_file_atomically(const fs::path& target,
                                                           const fs::path& temporary,
                                                           std::string_view bytes,
                                                           OnFailure on_failure) {
  const auto failed = [&](AtomicWriteStep step, int error, int fd) {
    if (fd >= 0) ::close(fd);
    if (on_failure == OnFailure::remove_temporary) (void)::unlink(temporary.c_str());
    return Unexpected(AtomicWriteFailure{step, error});
  };

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(AtomicWriteFailure{AtomicWriteStep::open_temporary, errno});
  reached(AtomicWriteStep::open_temporary);

  const std::size_t half = bytes.size() / 2;
  if (!write_all(fd, bytes.substr(0, half))) return failed(AtomicWriteStep::write, errno, fd);
  reached(AtomicWriteStep::half_written);
  if (!write_all(fd, bytes.substr(half))) return failed(AtomicWriteStep::write, errno, fd);
  reached(AtomicWriteStep::write);

  if (fsync_retrying(fd) != 0) return failed(AtomicWriteStep::sync_file, errno, fd);
  // A failed close after a good fsync can still report a lost write (some network file
  // systems); treat it as the write's failure.
  if (::close(fd) != 0 && errno != EINTR) return failed(AtomicWriteStep::write, errno, -1);
  reached(AtomicWriteStep::sync_file);

  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return failed(AtomicWriteStep::rename, errno, -1);
  }
  reached(AtomicWriteStep::rename);
  reached(AtomicWriteStep::sync_folder);
  sync_folder(target.parent_path());
  return {};
}

}  // namespace daw

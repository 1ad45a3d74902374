#include "korvanel/platform/process_leftovers.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace korvanel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockSuffix = ".lock";

// A decimal number as a process writes it: no sign, no leading zeros.
template <typename Number>
bool parse_decimal(std::string_view digits, Number& value) {
  if (digits.empty() || (digits.front() == '0' && digits.size() > 1)) return false;
  if (digits.front() < '0' || digits.front() > '9') return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is still the plain file at `path`: a scan that took the lock may have removed
// it, or its owner renamed it away.
bool still_at(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         same_file(held, named);
}

// The lock of `path` taken by this process when its owner has let go of it: the descriptor,
// or -1 while the owner holds it, or when it cannot be told (no such plain file, no access,
// no locks on that file system).
int take_abandoned_lock(const fs::path& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
  // A network file system locks exclusively only what is open for writing.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !still_at(fd, path)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A folder leftover and its lock file, once this process holds the lock: the folder goes
// first, so that its lock file stays to be judged again while anything of it is left.
void remove_folder_leftover(const fs::path& folder) {
  const fs::path lock_file = leftover_lock_file(folder);
  const int fd = take_abandoned_lock(lock_file);
  if (fd < 0) return;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  // remove_all does not follow links below the folder either; a link or file under the
  // folder's name is not what the owner made.
  if (!error && fs::is_directory(status)) fs::remove_all(folder, error);
  if (!error || error == std::errc::no_such_file_or_directory) (void)::unlink(lock_file.c_str());
  ::close(fd);
}

void remove_file_leftover(const fs::path& file, pid_t owner) {
  if (owner == ::getpid() || process_runs(owner)) return;
  const int fd = take_abandoned_lock(file);
  if (fd < 0) return;
  (void)::unlink(file.c_str());
  ::close(fd);
}

}  // namespace

bool process_runs(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<pid_t> leftover_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  std::uint64_t number = 0;
  if (!parse_decimal(rest.substr(0, dash), pid) || pid == 0) return std::nullopt;
  if (!parse_decimal(rest.substr(dash + 1), number)) return std::nullopt;
  return pid;
}

fs::path leftover_lock_file(const fs::path& folder) {
  fs::path lock_file = folder;
  lock_file += kLockSuffix;
  return lock_file;
}

OwnerLock::~OwnerLock() {
  if (fd_ >= 0) ::close(fd_);
}

OwnerLock::OwnerLock(OwnerLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

daw::Expected<OwnerLock, int> create_owner_lock(const fs::path& path) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return daw::Unexpected(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // No locks on this file system: the file serves unlocked.
    if (errno != EWOULDBLOCK) return OwnerLock(fd, false);
    ::close(fd);
    return daw::Unexpected(EAGAIN);
  }
  OwnerLock lock(fd, true);
  // Locked, but perhaps only after a scan had taken the lock, removed the file and let go.
  if (!still_at(fd, path)) return daw::Unexpected(EAGAIN);
  return lock;
}

void remove_dead_process_leftovers(const fs::path& folder, std::string_view prefix) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::path& path = entries->path();
    const std::string file_name = path.filename().native();
    std::string_view name = file_name;
    const bool lock_file = name.ends_with(kLockSuffix);
    if (lock_file) name.remove_suffix(kLockSuffix.size());
    const auto owner = leftover_owner(name, prefix);
    if (!owner) continue;
    if (lock_file) {
      remove_folder_leftover(folder / name);
      continue;
    }
    std::error_code status_error;
    const fs::file_status status = entries->symlink_status(status_error);
    if (status_error) continue;
    if (fs::is_directory(status)) {
      remove_folder_leftover(path);
    } else if (fs::is_regular_file(status)) {
      remove_file_leftover(path, *owner);
    }
  }
}

}  // namespace korvanel::platform

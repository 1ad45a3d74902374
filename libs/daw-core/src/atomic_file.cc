#include "daw/core/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace daw {
namespace {

namespace fs = std::filesystem;

// How much a stream writes before it asks for the writeback of what is behind: large enough
// for whole disk requests, small enough that the disk starts early.
constexpr std::uint64_t kWritebackStep = std::uint64_t{4} << 20;

// How much a stream written behind puts in the file between the flushes it makes early.
constexpr std::uint64_t kEarlyFlushStep = std::uint64_t{16} << 20;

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

// The file a rename is about to replace, held open so that the rename only unlinks it. A large
// file's blocks are then freed when the hold is let go on a thread of its own, after the save
// has returned (tens of milliseconds for a file of a hundred megabytes); a small one's at once.
class ReplacedFile {
 public:
  explicit ReplacedFile(const fs::path& target)
      : fd_(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}
  ~ReplacedFile() {
    if (fd_ < 0) return;
    struct stat held {};
    if (::fstat(fd_, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 0 &&
        held.st_size >= kReleaseBehindBytes) {
      try {
        std::thread([fd = fd_] { ::close(fd); }).detach();
        return;
      } catch (const std::system_error&) {
        // No thread to spare: let go here.
      }
    }
    ::close(fd_);
  }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

 private:
  static constexpr off_t kReleaseBehindBytes = off_t{8} << 20;
  int fd_;
};

}  // namespace

void set_atomic_write_hook(AtomicWriteHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

// Pieces on their way to the file: copied into one of a few buffers by the caller, written in
// order by one thread, the buffers then reused; the caller waits only when all are queued. A
// second thread flushes the file every few tens of megabytes, so that the disk's own cache
// is emptied while the rest is made and the flush before the rename finds only the tail.
class AtomicWriteStream::Behind {
 public:
  explicit Behind(AtomicWriteStream& stream)
      : stream_(stream), spare_(kBuffers), on_file_(stream.written_), flushed_(on_file_) {
    writer_ = std::thread([this] { write_queued(); });
    flusher_ = std::thread([this] { flush_early(); });
  }
  ~Behind() { finish(); }
  Behind(const Behind&) = delete;
  Behind& operator=(const Behind&) = delete;

  void push(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !spare_.empty(); });
    std::string buffer = std::move(spare_.back());
    spare_.pop_back();
    lock.unlock();
    buffer.assign(bytes);
    lock.lock();
    queued_.push_back(std::move(buffer));
    changed_.notify_all();
  }

  // Writes what is queued and stops both threads (a flush under way completes first).
  void finish() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
    flusher_.join();
  }

 private:
  // Enough to keep the writer busy while the caller makes the next piece.
  static constexpr std::size_t kBuffers = 4;

  void write_queued() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
      if (queued_.empty()) return;
      std::string piece = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      // After a failure the rest is only dropped: the replacement fails anyway.
      if (stream_.error() == 0) (void)stream_.write_through(piece);
      const std::size_t size = piece.size();
      piece.clear();
      lock.lock();
      on_file_ += size;
      spare_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  void flush_early() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || on_file_ - flushed_ >= kEarlyFlushStep; });
      if (closing_) return;  // the flush before the rename takes the rest
      const std::uint64_t upto = on_file_;
      lock.unlock();
      int result = 0;
      do {
        result = ::fdatasync(stream_.fd_);
      } while (result != 0 && errno == EINTR);
      // The error is reported once per file: the replacement must fail on it here.
      if (result != 0) stream_.error_.store(errno, std::memory_order_release);
      lock.lock();
      if (result != 0) return;
      flushed_ = upto;
    }
  }

  AtomicWriteStream& stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> spare_;
  std::deque<std::string> queued_;
  std::uint64_t on_file_;
  std::uint64_t flushed_;
  bool closing_ = false;
  std::thread writer_;
  std::thread flusher_;
};

AtomicWriteStream::AtomicWriteStream(bool write_behind) : write_behind_(write_behind) {}

AtomicWriteStream::~AtomicWriteStream() {
  finish();
}

bool AtomicWriteStream::write(std::string_view bytes) {
  if (error() != 0) return false;
  if (!first_ && write_behind_) {
    if (!behind_) behind_ = std::make_unique<Behind>(*this);
    behind_->push(bytes);
    return true;
  }
  do {
    const std::size_t piece = std::min<std::uint64_t>(bytes.size(), kWritebackStep);
    if (!write_through(bytes.substr(0, piece))) return false;
    bytes.remove_prefix(piece);
  } while (!bytes.empty());
  if (first_) {
    first_ = false;
    reached(AtomicWriteStep::half_written);
  }
  return true;
}

bool AtomicWriteStream::write_through(std::string_view bytes) {
  if (!write_all(fd_, bytes)) {
    error_.store(errno, std::memory_order_release);
    return false;
  }
  written_ += bytes.size();
  if (written_ - writeback_from_ >= kWritebackStep) {
    // Only a request: a failure here shows again in the flush, which decides.
    (void)::sync_file_range(fd_, static_cast<::off64_t>(writeback_from_),
                            static_cast<::off64_t>(written_ - writeback_from_),
                            SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
  return true;
}

void AtomicWriteStream::finish() {
  if (behind_) behind_->finish();
}

Expected<void, AtomicWriteFailure> AtomicWriteStream::replace(
    const fs::path& target, const fs::path& temporary, AtomicWriteStream& stream,
    const std::function<bool(AtomicWriteStream&)>& content, OnFailure on_failure,
    int open_temporary) {
  const bool handed_over = open_temporary >= 0;
  const int fd = handed_over
                     ? open_temporary
                     : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(AtomicWriteFailure{AtomicWriteStep::open_temporary, errno});
  reached(AtomicWriteStep::open_temporary);
  // The caller's descriptor is the caller's to close.
  const int own_fd = handed_over ? -1 : fd;

  const auto failed = [&](AtomicWriteStep step, int error, int to_close) {
    if (to_close >= 0) ::close(to_close);
    if (on_failure == OnFailure::remove_temporary) (void)::unlink(temporary.c_str());
    return Unexpected(AtomicWriteFailure{step, error});
  };

  stream.fd_ = fd;
  const bool made = content(stream);
  stream.finish();
  // A content that ignored a failed write still fails.
  if (!made || stream.error() != 0) return failed(AtomicWriteStep::write, stream.error(), own_fd);
  reached(AtomicWriteStep::write);

  if (fsync_retrying(fd) != 0) return failed(AtomicWriteStep::sync_file, errno, own_fd);
  // A failed close after a good fsync can still report a lost write (some network file
  // systems); treat it as the write's failure. Every close flushes, so closing a duplicate
  // of the caller's descriptor reports the same and leaves its lock in place.
  const int closing = handed_over ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
  if (closing < 0) return failed(AtomicWriteStep::write, errno, -1);
  if (::close(closing) != 0 && errno != EINTR) return failed(AtomicWriteStep::write, errno, -1);
  reached(AtomicWriteStep::sync_file);

  ReplacedFile replaced(target);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return failed(AtomicWriteStep::rename, errno, -1);
  }
  reached(AtomicWriteStep::rename);
  reached(AtomicWriteStep::sync_folder);
  sync_folder(target.parent_path());
  return {};
}

Expected<void, AtomicWriteFailure> replace_file_atomically(
    const fs::path& target, const fs::path& temporary,
    const std::function<bool(AtomicWriteStream&)>& content, OnFailure on_failure,
    int open_temporary) {
  AtomicWriteStream stream(/*write_behind=*/true);
  return AtomicWriteStream::replace(target, temporary, stream, content, on_failure, open_temporary);
}

Expected<void, AtomicWriteFailure> replace_file_atomically(const fs::path& target,
                                                           const fs::path& temporary,
                                                           std::string_view bytes,
                                                           OnFailure on_failure,
                                                           int open_temporary) {
  // The bytes are all there: nothing to overlap, so they are written on this thread.
  AtomicWriteStream stream(/*write_behind=*/false);
  const std::size_t half = bytes.size() / 2;
  return AtomicWriteStream::replace(
      target, temporary, stream,
      [&](AtomicWriteStream& out) {
        return out.write(bytes.substr(0, half)) && out.write(bytes.substr(half));
      },
      on_failure, open_temporary);
}

}  // namespace daw

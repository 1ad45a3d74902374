/*
 * Spawns a probe child and collects what it writes. ProbeChild::start finds nothing itself: it is
 * given the executable that current_executable_path and probe_executable_beside resolve, then
 * creates two pipes and spawns the child with posix_spawn, in a group of its own where possible.
 * Its read ends go to two PipeReader threads, and wait() polls the child without reaping it.
 * kill_probe_child then signals and reaps the child, and only after that should finish() be called
 * on the readers, so their drain never waits on a live writer.
 */
#include "probe_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <vector>

#include "daw/core/system_error_text.h"

// The process environment, copied by child_environment into the child's list.
extern char** environ;

namespace korvanel::infra::plugin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The self-check keeps reset() from closing the descriptor this object is about to keep.
  if (this != &other) {
    reset();
    // The other object is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  // Setting -1 afterwards makes a second reset() or the destructor a no-op.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

daw::Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  // /proc/self/exe names the running binary even when it was started through a relative path or a
  // symlink.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return daw::fail(daw::system_error_text(error.value()));
  return path;
}

std::filesystem::path probe_executable_beside(const std::filesystem::path& running) {
  std::filesystem::path program = running.parent_path() / kProbeProgramName;
  struct stat info {};
  // stat follows symlinks, S_ISREG rejects a directory of that name, and access checks execute
  // permission. Failing any of them falls back to `running`.
  if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::access(program.c_str(), X_OK) == 0) {
    return program;
  }
  return running;
}

daw::Result<std::filesystem::path> probe_executable_path() {
  auto running = current_executable_path();
  // An error Result is returned unchanged, so its text reaches the caller.
  if (!running) return running;
  return probe_executable_beside(*running);
}

std::string describe_exit_status(int wait_status) {
  // Any status that is not a signal is read as an exit: exit(74) gives "exit code 74", SIGKILL
  // gives "signal 9".
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "exit code " + std::to_string(WEXITSTATUS(wait_status));
}

// ---------------------------------------------------------------------------------------
// PipeReader

daw::Result<std::unique_ptr<PipeReader>> PipeReader::start(UniqueFd pipe, std::size_t limit,
                                                           Keep keep) {
  // stop() writes to this eventfd to wake the poll. Non-blocking so that write never blocks;
  // close-on-exec so no child inherits it.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return daw::fail(daw::system_error_text(errno));
  // Non-blocking, so that draining after stop() never waits for a writer.
  const int flags = ::fcntl(pipe.get(), F_GETFL);
  // The flag goes on the pipe's open file description, which only this reader holds once the
  // parent's write end is closed.
  if (flags < 0 || ::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return daw::fail(daw::system_error_text(errno));
  }
  // The constructor is private, so the object cannot come from make_unique.
  std::unique_ptr<PipeReader> reader(new PipeReader(std::move(pipe), std::move(wake), limit, keep));
  try {
    // The thread keeps a raw pointer, which stays valid because the heap object does not move when
    // the unique_ptr is returned. If starting the thread throws, the reader is destroyed with no
    // joinable thread.
    reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return daw::fail(error.code().message());
  }
  return reader;
}

PipeReader::PipeReader(UniqueFd pipe, UniqueFd wake, std::size_t limit, Keep keep)
    : pipe_(std::move(pipe)), wake_(std::move(wake)), limit_(limit), keep_(keep) {
  // Reserving only one chunk avoids allocating the whole 256 KiB limit for a child that writes
  // little.
  bytes_.reserve(std::min<std::size_t>(limit_, kPipeReadChunk));
}

PipeReader::~PipeReader() {
  stop();
}

void PipeReader::stop() {
  // exchange makes only the first stop() write the eventfd. finish() followed by the destructor
  // still wakes the thread once.
  if (!stop_.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ::ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  // A second call finds the thread already joined.
  if (thread_.joinable()) thread_.join();
}

std::string PipeReader::finish() {
  stop();
  // bytes_ is read only after the join, so the reader thread no longer touches it.
  return std::move(bytes_);
}

namespace {
// More than a pipe's default capacity (64 KiB), so everything written before the stop is read.
constexpr std::size_t kDrainAfterStop = std::size_t{1} << 20;
}  // namespace

void PipeReader::run() {
  char chunk[kPipeReadChunk];
  std::size_t drained = 0;  // bytes read since the stop was seen
  for (;;) {
    // stop_ is read once per pass, so the poll and the read in one pass agree. stop() sets the
    // flag before waking the eventfd.
    const bool stopping = stop_.load(std::memory_order_acquire);
    if (!stopping) {
      ::pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      // Waits with no timeout until the pipe has data or a hangup, or until the eventfd fires. The
      // eventfd is never read, so once signalled it stays ready.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
    }
    // After a wake that came only from the eventfd, this read gives EAGAIN. The next pass then
    // sees stopping and reads without polling.
    const ::ssize_t n = ::read(pipe_.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Once stopping, EAGAIN means the pipe is empty and reading ends.
      if (errno == EAGAIN && !stopping) continue;
      break;
    }
    // End of file: every write end, including any inherited by grandchildren, is closed.
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    if (keep_ == Keep::first) {
      // bytes_ never exceeds limit_, so the room is never negative. With limit 10000 and 8192-byte
      // chunks, the second chunk appends 1808 bytes and the loop ends.
      bytes_.append(chunk, std::min(count, limit_ - bytes_.size()));
      // Breaking here closes the read end at the bottom, so a writer that keeps going gets EPIPE.
      if (bytes_.size() >= limit_) break;
    } else {
      if (count >= limit_) {
        // A chunk at least as long as the limit replaces everything with its own last limit_
        // bytes.
        bytes_.assign(chunk + (count - limit_), limit_);
      } else {
        // Drops the oldest bytes to make room. With limit 262144, 260000 held and a chunk of 8192,
        // the first 6048 bytes are erased.
        if (bytes_.size() + count > limit_) bytes_.erase(0, bytes_.size() + count - limit_);
        bytes_.append(chunk, count);
      }
    }
    // After a stop, what the pipe already holds is still read (a closed writer's last bytes
    // are the newest), but a writer that keeps writing cannot hold the reader for long.
    if (stopping) {
      drained += count;
      // With kPipeCaptureLimit this ends the drain after 1310720 bytes read since the stop.
      if (drained >= limit_ + kDrainAfterStop) break;
    }
  }
  pipe_.reset();
}

// ---------------------------------------------------------------------------------------
// ProbeChild

namespace {

// Ties the spawn attribute and file-action objects to one scope, so they are destroyed on every
// path out of spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Our environment without an inherited parent pid, then ours.
std::vector<std::string> child_environment() {
  // The prefix includes '=', so only the exact variable is dropped, not one whose name merely
  // begins with it.
  const std::string prefix = std::string(kProbeParentVariable) + "=";
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) out.emplace_back(*entry);
  }
  // This pid is what follow_parent in the child compares with getppid.
  out.push_back(prefix + std::to_string(::getpid()));
  return out;
}

// posix_spawn wants char* arrays ending in nullptr. The pointers stay valid only as long as
// `texts` does.
std::vector<char*> pointers(std::span<const std::string> texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& text : texts)
    out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// posix_spawn's result: 0 or an errno value.
int spawn(pid_t& pid, const std::filesystem::path& executable, std::span<const std::string> args,
          std::span<const std::string> environment, int out_fd, int err_fd, bool new_group) {
  SpawnSetup setup;
  // The child reads /dev/null, so it can never block on this process's input.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 gives the child descriptors 1 and 2 without close-on-exec, while the original O_CLOEXEC
  // pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&setup.actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_fd, 2);
  // The child starts with no signal blocked and every handler at its default, whatever
  // this thread has set up.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // SETSIGDEF matters because an ignored signal stays ignored across exec. The probe mode sets
  // SIGPIPE to SIG_IGN, and its children would otherwise inherit that.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's group id equal to its own pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(environment);
  return ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       envp.data());
}

// Retries only on EINTR. On any other error, `status` keeps the value the caller gave it.
void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

daw::Result<ProbeChild> ProbeChild::start(const std::filesystem::path& executable,
                                          std::span<const std::string> args) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these ends out of every spawned process except through the dup2 in spawn. If a
  // call fails, UniqueFd closes the pipes already made.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return daw::fail(daw::system_error_text(errno));
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return daw::fail(daw::system_error_text(errno));
  UniqueFd err_read(err_pipe[0]);
  // The write ends close when start returns, so afterwards only the child and its descendants hold
  // them. That is what lets the readers see end of file.
  UniqueFd err_write(err_pipe[1]);

  const std::vector<std::string> environment = child_environment();
  pid_t pid = -1;
  int error = spawn(pid, executable, args, environment, out_write.get(), err_write.get(), true);
  // grouped_ is true only when the first attempt, the one with a group, succeeded.
  bool grouped = error == 0;
  if (error != 0) {
    // Only the group may have failed: a child that cannot start at all fails again.
    const int group_error = error;
    error = spawn(pid, executable, args, environment, out_write.get(), err_write.get(), false);
    if (error != 0) return daw::fail(daw::system_error_text(error));
    std::cerr << "[plugin-scan-probe] job object unavailable: "
              << daw::system_error_text(group_error) << '\n';
  }
  // Only the read ends go into the ProbeChild; the caller takes them for the readers.
  return ProbeChild(pid, grouped, std::move(out_read), std::move(err_read));
}

ProbeChild::ProbeChild(pid_t pid, bool grouped, UniqueFd out, UniqueFd err)
    : pid_(pid), grouped_(grouped), stdout_(std::move(out)), stderr_(std::move(err)) {}

// The moved-from pid becomes -1, so its destructor kills nothing.
ProbeChild::ProbeChild(ProbeChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      grouped_(other.grouped_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      wait_error_(other.wait_error_) {}

ProbeChild::~ProbeChild() {
  // Does nothing once the child has been reaped.
  if (pid_ > 0) kill_probe_child();
}

ChildWaitEnd ProbeChild::wait(const std::atomic<bool>* cancel, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // "No limit" may come as a huge one; a year keeps the deadline representable.
  const Clock::time_point deadline =
      Clock::now() + std::min<std::chrono::milliseconds>(limit, std::chrono::hours(24 * 365));
  // A pidfd wakes the wait the moment the child ends; without one the loop sleeps.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    ::siginfo_t info{};
    // WNOHANG returns at once. WNOWAIT leaves the ended child unreaped, so its pid and group id
    // stay reserved until kill_probe_child.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      wait_error_ = errno;
      return ChildWaitEnd::wait_failed;
    }
    // `info` starts zeroed, and waitid leaves si_pid at 0 while the child still runs.
    if (info.si_pid == pid_) return ChildWaitEnd::exited;
    // Checked after the exit test, so a child that already ended reports exited even when cancel
    // is set.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return ChildWaitEnd::cancelled;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ChildWaitEnd::timed_out;
    // The pause never runs past the deadline: with 4 ms left it is 4 ms, not 10.
    const auto pause = std::min<Clock::duration>(kProbePollInterval, deadline - now);
    if (pidfd) {
      ::pollfd fd{pidfd.get(), POLLIN, 0};
      // Rounding up keeps a sub-millisecond pause from becoming poll(0) and a busy loop. poll's
      // result is ignored because waitid checks again.
      const auto millis = std::chrono::ceil<std::chrono::milliseconds>(pause).count();
      ::poll(&fd, 1, static_cast<int>(millis));
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
}

int ProbeChild::kill_probe_child() {
  int status = 0;
  if (pid_ <= 0) return status;
  // A negative pid signals the whole group, grandchildren included.
  if (grouped_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // A child that had already ended keeps its own status, since SIGKILL does not change a zombie's
  // status.
  reap(pid_, status);
  // A later call, or the destructor, then returns 0 and signals nothing.
  pid_ = -1;
  return status;
}

}  // namespace korvanel::infra::plugin

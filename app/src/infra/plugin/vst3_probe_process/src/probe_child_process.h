#pragma once

// The parts both child launchers share: starting the program's own executable as a probe
// child in a process group of its own, collecting its two pipes on reader threads, waiting
// for it with the scan's cancel flag and a time limit, and ending it together with
// everything it started.
//
// The process group stands in for a kill-on-close job: after every child, the whole group
// gets SIGKILL before the child is reaped, so no grandchild survives and no zombie is left.
// The child is found ended without being reaped (waitid with WNOWAIT), so its pid, and with
// it the group id, cannot be reused before the group is killed.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "daw/core/expected.h"

namespace korvanel::infra::plugin {

// How often a waiting launcher looks at the cancel flag and the time limit.
inline constexpr std::chrono::milliseconds kProbePollInterval{10};
// The newest bytes kept of each of a scan-bundle child's streams.
inline constexpr std::size_t kPipeCaptureLimit = 262'144;
inline constexpr std::size_t kPipeReadChunk = 8192;
// Set in each child's environment: the pid of the parent that started it, so that the child
// can tell at its start whether that parent is already gone.
inline constexpr const char* kProbeParentVariable = "KORVANEL_PROBE_PARENT_PID";

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// The running executable's full path, or the system's error text.
daw::Result<std::filesystem::path> current_executable_path();

// The small probe program installed beside the main one (app/program/plugin_probe_main.cc).
inline constexpr const char* kProbeProgramName = "korvanel_plugin_probe";

// The executable a child runs when the launcher is given none: the probe program beside
// `running` when it is there and executable, otherwise `running` itself (every program that
// starts children has the probe mode too). The probe program links the probe alone, so a
// child does not load the desktop toolkit and the web view before it answers.
std::filesystem::path probe_executable_beside(const std::filesystem::path& running);

// probe_executable_beside the running executable, or the system's error text.
daw::Result<std::filesystem::path> probe_executable_path();

// "exit code N" for a child that exited, "signal N" for one a signal ended.
std::string describe_exit_status(int wait_status);

// Collects one pipe of a child on a thread of its own. Keep::newest keeps the newest `limit`
// bytes and reads to the end of the stream; Keep::first keeps the first `limit` bytes and
// stops reading there, closing the pipe. After stop() the reader takes only what is already
// in the pipe (at most `limit` more bytes) and ends, so a process that still holds the
// pipe's other end cannot keep it waiting.
class PipeReader {
 public:
  enum class Keep : std::uint8_t { newest, first };

  // Fails with the system's text when the thread or its wake-up cannot be made.
  static daw::Result<std::unique_ptr<PipeReader>> start(UniqueFd pipe, std::size_t limit,
                                                        Keep keep);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Ends the reader (see above) and joins its thread.
  void stop();
  // stop(), then the bytes kept.
  std::string finish();

 private:
  PipeReader(UniqueFd pipe, UniqueFd wake, std::size_t limit, Keep keep);
  void run();

  UniqueFd pipe_;
  UniqueFd wake_;  // an eventfd that stop() signals
  const std::size_t limit_;
  const Keep keep_;
  std::atomic<bool> stop_{false};
  std::string bytes_;  // the reader thread's until it is joined
  std::thread thread_;
};

// How waiting for a child ended.
enum class ChildWaitEnd : std::uint8_t { exited, cancelled, timed_out, wait_failed };

// One probe child. Destroying it without kill_probe_child() kills its group and reaps it.
class ProbeChild {
 public:
  // Starts `executable` with `args` (argument 0 included) through posix_spawn: standard input
  // from /dev/null, standard output and error into new pipes, the environment inherited plus
  // the parent's pid, the child leading a new process group. When the group cannot be made,
  // writes "[plugin-scan-probe] job object unavailable: " and the system's text to standard
  // error and starts the child without one. Fails with the system's text.
  static daw::Result<ProbeChild> start(const std::filesystem::path& executable,
                                       std::span<const std::string> args);

  ProbeChild(ProbeChild&& other) noexcept;
  ProbeChild& operator=(ProbeChild&&) = delete;
  ~ProbeChild();

  pid_t pid() const { return pid_; }
  // Whether the child leads its own process group (the group id is its pid).
  bool grouped() const { return grouped_; }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Waits until the child ends, the cancel flag (may be null) is set or `limit` has passed,
  // looking at the flag every kProbePollInterval. The child is left unreaped; a failed status
  // query's errno is kept in wait_error().
  ChildWaitEnd wait(const std::atomic<bool>* cancel, std::chrono::milliseconds limit);
  int wait_error() const { return wait_error_; }

  // Kills the child's group (or the child alone without one) and reaps the child; gives its
  // wait status. Also what ends a child that is still running.
  int kill_probe_child();

 private:
  ProbeChild(pid_t pid, bool grouped, UniqueFd out, UniqueFd err);

  pid_t pid_ = -1;  // -1 once reaped
  bool grouped_ = false;
  UniqueFd stdout_;
  UniqueFd stderr_;
  int wait_error_ = 0;
};

}  // namespace korvanel::infra::plugin

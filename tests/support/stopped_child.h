#pragma once

// A child process that runs a piece of work and stops for good where the work calls
// StoppedChild::stop(), until the test lets it go on or kills it: a process caught in the
// middle of writing something (a collect mid-copy, a save mid-write).
//
// Once stopped, the child stands for one kind of owner of what it was writing:
//   Owner::stays       itself, alive.
//   Owner::hands_over  a grandchild that keeps every descriptor the child had, and so every
//                      lock held through them, while the child exits and is reaped: the
//                      process id the work ran under names no process, as for an owner on
//                      another machine or in another pid namespace.
//   Owner::lets_go     the child itself, having closed every descriptor it had (its locks go
//                      with them): the id names a live process that holds nothing, as when an
//                      owner elsewhere has died and its id is another process's here.
// The test waits on pipes and on waitpid, never on time.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace korvanel::testing {

class StoppedChild {
 public:
  enum class Owner { stays, hands_over, lets_go };

  // Runs `work` in a child and returns once it has stopped (stopped()) or ended without
  // stopping. The child's exit status is 0 when `work` returns true.
  explicit StoppedChild(const std::function<bool()>& work, Owner owner = Owner::stays) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    // The grandchild that takes over is reparented here, so that it can be reaped.
    if (owner == Owner::hands_over) (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      child_ready() = ready[1];
      child_hold() = hold[0];
      child_owner() = owner;
      ::_exit(work() ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    pid_t holder = 0;
    const bool told = read_all(ready[0], &holder, sizeof holder);
    ::close(ready[0]);
    if (pid_ <= 0) return;
    if (!told) {
      // Ended without stopping.
      (void)::waitpid(pid_, nullptr, 0);
      return;
    }
    holder_ = holder;
    stopped_ = true;
    if (holder_ != pid_) (void)::waitpid(pid_, nullptr, 0);
  }
  ~StoppedChild() {
    kill();
    if (hold_ >= 0) ::close(hold_);
  }
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;

  bool stopped() const { return stopped_; }
  // The id the work ran under (and named what it wrote after).
  pid_t pid() const { return pid_; }

  // Lets the stopped process finish its work; true when the work returned true.
  bool go_on() {
    if (!stopped_ || ended_) return false;
    const char byte = 1;
    if (::write(hold_, &byte, 1) != 1) return false;
    int status = 0;
    ended_ = ::waitpid(holder_, &status, 0) == holder_;
    return ended_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Kills the stopped process and reaps it: every descriptor it held is closed by then. True
  // when it died of the kill.
  bool kill() {
    if (!stopped_ || ended_) return false;
    ::kill(holder_, SIGKILL);
    int status = 0;
    ended_ = ::waitpid(holder_, &status, 0) == holder_;
    return ended_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Called by the work, in the child, where it is to stop. Returns when the test lets it go
  // on; a test that goes away without a word ends it.
  static void stop() {
    const int ready = child_ready();
    const int hold = child_hold();
    switch (child_owner()) {
      case Owner::stays:
        break;
      case Owner::hands_over: {
        const pid_t grandchild = ::fork();
        if (grandchild < 0) ::_exit(2);
        if (grandchild > 0) ::_exit(0);
        break;
      }
      case Owner::lets_go: {
        const int low = std::min(ready, hold);
        const int high = std::max(ready, hold);
        (void)::close_range(3, static_cast<unsigned>(low - 1), 0);
        (void)::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
        (void)::close_range(static_cast<unsigned>(high + 1), ~0U, 0);
        break;
      }
    }
    const pid_t self = ::getpid();
    if (::write(ready, &self, sizeof self) != sizeof self) ::_exit(2);
    char byte = 0;
    if (!read_all(hold, &byte, 1)) ::_exit(3);
  }

 private:
  static bool read_all(int fd, void* data, std::size_t size) {
    ssize_t got = 0;
    do {
      got = ::read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(size);
  }
  // Set in the child only.
  static int& child_ready() {
    static int fd = -1;
    return fd;
  }
  static int& child_hold() {
    static int fd = -1;
    return fd;
  }
  static Owner& child_owner() {
    static Owner owner = Owner::stays;
    return owner;
  }

  pid_t pid_ = -1;
  pid_t holder_ = -1;
  int hold_ = -1;
  bool stopped_ = false;
  bool ended_ = false;
};

}  // namespace korvanel::testing

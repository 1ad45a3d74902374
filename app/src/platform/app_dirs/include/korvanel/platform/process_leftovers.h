#pragma once

// Files and folders that a process names after its own id while it works on them (save
// temporaries, collect staging folders) stay behind when the process is killed. Another
// process may remove them once their owner is known to have ended; never while it works.
//
// The id in a name does not tell: the disk may be shared with processes on other machines or
// in other pid namespaces, whose ids mean nothing here. So the owner holds a lock (flock,
// exclusive) for as long as it works on one: a file on itself, a folder on its lock file
// "<folder name>.lock" beside it. Whoever can take that lock knows the owner gone, and
// removes the leftover only while holding it. Over NFS, Linux emulates flock with whole-file
// POSIX locks, which the server holds for every client.
//
// Names are `prefix` + "<pid>-<n>": the process id, then a number that makes the name the
// process's alone (another machine's process may have the same id).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "daw/core/expected.h"

namespace korvanel::platform {

// Whether process `pid` runs; a process of another user counts as running. An id of 0 or
// below names no single process: false.
bool process_runs(pid_t pid);

// The owner's id when `name` is `prefix` followed by "<pid>-<n>", both in decimal as the
// process writes them (no sign, no leading zeros); none for any other name.
std::optional<pid_t> leftover_owner(std::string_view name, std::string_view prefix);

// The lock file of the folder `folder`: "<folder>.lock" beside it.
std::filesystem::path leftover_lock_file(const std::filesystem::path& folder);

// The lock by which this process shows that it still works on a file or folder: an open
// descriptor of a file it created, locked while the object lives. Closing lets go of it.
class OwnerLock {
 public:
  OwnerLock() = default;
  OwnerLock(int fd, bool held) : fd_(fd), held_(held) {}
  ~OwnerLock();
  OwnerLock(OwnerLock&& other) noexcept;
  OwnerLock& operator=(OwnerLock&& other) noexcept;

  // Open for reading and writing.
  int fd() const { return fd_; }
  // False where the file system takes no locks; no scan can judge the owner then, and the
  // file stays until its owner removes it.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Creates `path` for this process alone (mode 0666 less the umask) and locks it. A scan may
// find the file between its creation and the lock and take the lock first: the file is then
// the scan's to remove. The error is an errno; EEXIST (the name is taken) and EAGAIN (a scan
// took the file) both mean: try another name.
daw::Expected<OwnerLock, int> create_owner_lock(const std::filesystem::path& path);

// Removes the leftovers in `folder` named `prefix` + "<pid>-<n>" whose owner has ended:
//   - a folder, with everything below it and then its lock file, once this process holds
//     the lock; a folder without a lock file stays, as does everything of an older version
//     that named its folders `prefix` + "<pid>" and locked nothing;
//   - a lock file "<name>.lock" whose folder is gone, the same way;
//   - a plain file, once this process holds the lock on the file itself and its id names no
//     process running here (older versions wrote the same names without a lock).
// A lock is taken without waiting, and only on a plain file that is still the one at its
// name once locked. Links and other kinds of entry are left: the owner only ever made
// folders and files. Best effort: an entry that cannot be removed, or its lock taken, stays
// for the next try; a folder that cannot be read to its end ends the scan quietly.
void remove_dead_process_leftovers(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace korvanel::platform

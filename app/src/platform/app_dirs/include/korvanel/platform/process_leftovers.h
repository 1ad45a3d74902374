#pragma once

// Files and folders that a process names after its own id while it works on them (save
// temporaries, collect staging folders) stay behind when the process is killed. Another
// process may remove them once their owner no longer runs; never while it does.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvanel::platform {

// Whether process `pid` runs; a process of another user counts as running. An id of 0 or
// below names no single process: false.
bool process_runs(pid_t pid);

// The owner's id when `name` is `prefix` followed by a process id in decimal, as the
// process itself writes it (no sign, no leading zeros); none for any other name.
std::optional<pid_t> leftover_owner(std::string_view name, std::string_view prefix);

// Removes the entries of `folder` named `prefix` + process id whose process no longer runs:
// folders with everything below them, plain files. Links and other kinds are left, since
// the owner only ever made folders or files; so is everything of this process. Best effort:
// an entry that cannot be removed stays for the next try.
void remove_dead_process_leftovers(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace korvanel::platform

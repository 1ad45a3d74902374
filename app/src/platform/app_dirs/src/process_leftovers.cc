#include "korvanel/platform/process_leftovers.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

namespace korvanel::platform {

namespace fs = std::filesystem;

bool process_runs(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<pid_t> leftover_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

void remove_dead_process_leftovers(const fs::path& folder, std::string_view prefix) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  const pid_t self = ::getpid();
  for (const fs::directory_entry& entry : entries) {
    const auto owner = leftover_owner(entry.path().filename().native(), prefix);
    if (!owner || *owner == self || process_runs(*owner)) continue;
    const fs::file_status status = entry.symlink_status(error);
    if (error) continue;
    // remove_all does not follow links below the folder either.
    if (fs::is_directory(status)) {
      fs::remove_all(entry.path(), error);
    } else if (fs::is_regular_file(status)) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace korvanel::platform

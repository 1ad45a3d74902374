#pragma once

// The threads of this process by the names the system knows them by (/proc/self/task). A
// joined thread can still be listed for a moment after its join returned: the kernel wakes
// the joiner when it clears the thread's id, before it takes the task out of the list. A
// test that expects a thread gone waits for the list to show it.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "wait_until.h"

namespace korvanel::testing {

inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A task that ended since it was listed has no name to read: it is gone.
    if (std::getline(comm, name)) names.push_back(std::move(name));
  }
  return names;
}

inline int threads_named(std::string_view name) {
  const std::vector<std::string> names = thread_names();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Waits until exactly `count` threads carry `name`, at most `limit`; answers the last count
// seen, so that a test compares it with `count`.
inline int wait_for_threads_named(std::string_view name, int count,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  int seen = threads_named(name);
  wait_until([&] { return (seen = threads_named(name)) == count; }, limit);
  return seen;
}

}  // namespace korvanel::testing

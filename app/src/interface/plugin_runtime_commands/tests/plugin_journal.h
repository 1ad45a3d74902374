#pragma once

// The test plug-ins' journal, which names the thread of every lifecycle call.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanel::testing {

// The test plug-ins' journal ("<tid> <bundle>:<call>" lines, KORVANEL_TEST_PLUGIN_JOURNAL).
class PluginJournal {
 public:
  explicit PluginJournal(std::filesystem::path file) : file_(std::move(file)) {}

  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::size_t size() const { return lines().size(); }
  // The lines from `from` on that contain `call`, and how many of them ran on this thread.
  std::pair<std::size_t, std::size_t> calls(std::size_t from, std::string_view call) const {
    const std::string here = std::to_string(gettid()) + " ";
    std::size_t count = 0, on_this_thread = 0;
    const std::vector<std::string> all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].find(call) == std::string::npos) continue;
      ++count;
      if (all[i].starts_with(here)) ++on_this_thread;
    }
    return {count, on_this_thread};
  }
  // Where the first line from `from` on that contains `call` is; lines().size() if none.
  std::size_t first(std::size_t from, std::string_view call) const {
    const std::vector<std::string> all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].find(call) != std::string::npos) return i;
    }
    return all.size();
  }

 private:
  std::filesystem::path file_;
};

}  // namespace korvanel::testing

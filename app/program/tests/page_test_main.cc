// The tests' page program: the same program with the tests' own page (tests/page) embedded,
// and two additions: a worker that raises "shell-test:tick" events with a rising counter, so
// the page can check that native events reach its listeners in order; and, when
// KORVANEL_TEST_THREADS_AT_EXIT names a file, the names of the threads still alive once the
// exit callback has returned are written there, one a line, just before the process ends.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvanel/bootstrap/process_entry.h"
#include "program_hooks.h"

extern const korvanel::bootstrap::PageAssetTable kvl_test_page_assets;

namespace {

korvanel::bootstrap::ShellHooks with_ticker(korvanel::bootstrap::ShellHooks hooks) {
  auto setup = std::move(hooks.setup);
  hooks.setup = [setup = std::move(setup)](korvanel::bootstrap::ShellServices& shell) {
    if (setup) {
      if (auto status = setup(shell); !status) return status;
    }
    // Runs until the process exits.
    std::thread([&app = shell.app()] {
      for (unsigned n = 1;; ++n) {
        (void)app.emit("shell-test:tick", "{\"n\":" + std::to_string(n) + "}");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }).detach();
    return daw::Status{};
  };
  return hooks;
}

// The OS names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

korvanel::bootstrap::ShellHooks with_thread_report(korvanel::bootstrap::ShellHooks hooks) {
  const char* target = std::getenv("KORVANEL_TEST_THREADS_AT_EXIT");
  if (target == nullptr) return hooks;
  auto on_exit = std::move(hooks.on_exit);
  hooks.on_exit = [on_exit = std::move(on_exit),
                   path = std::string(target)](korvanel::bootstrap::ShellServices& shell) {
    if (on_exit) on_exit(shell);
    // A joined thread leaves the task list a moment after its join returns.
    std::vector<std::string> names = thread_names();
    for (int i = 0; i < 50; ++i) {
      const bool worker_left = std::any_of(names.begin(), names.end(), [](const auto& name) {
        return name == "kvl-meter" || name == "kvl-panic-mon" || name == "kvl-devpoll";
      });
      if (!worker_left) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      names = thread_names();
    }
    std::ofstream out(path);
    for (const auto& name : names)
      out << name << '\n';
  };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  korvanel::bootstrap::program_main(
      argc, argv, kvl_test_page_assets,
      with_thread_report(with_ticker(korvanel::program::program_hooks())));
}

// The tests' page program: the same program with the tests' own page (tests/page) embedded,
// and one addition to the set-up hook: a worker that raises "shell-test:tick" events with a
// rising counter, so the page can check that native events reach its listeners in order.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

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

}  // namespace

int main(int argc, char** argv) {
  korvanel::bootstrap::program_main(argc, argv, kvl_test_page_assets,
                                    with_ticker(korvanel::program::program_hooks()));
}

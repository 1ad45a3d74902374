/*
 * Decides at process start between the plug-in scan probe child and the shell. A first argument
 * equal to the probe flag runs the probe and ends the process with the probe's code. Otherwise the
 * shell runs, and any return from it or exception out of it ends the process with 101.
 */
#include "korvanel/bootstrap/process_entry.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "korvanel/infra/plugin/probe_child_mode.h"
#include "korvanel/infra/plugin/probe_protocol.h"

namespace korvanel::bootstrap {

bool is_probe_invocation(int argc, char** argv) {
  return argc >= 2 && argv[1] != nullptr &&
         std::string_view(argv[1]) == infra::plugin::kProbeModeFlag;
}

std::optional<int> run_probe_mode_if_requested(int argc, char** argv) {
  if (!is_probe_invocation(argc, argv)) return std::nullopt;
  // Arguments are bytes: they go to the probe unchanged.
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  // A null entry becomes an empty string, so the vector keeps all argc entries in their positions,
  // program name included.
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return infra::plugin::run_plugin_scan_probe_if_requested(arguments);
}

void program_main(int argc, char** argv, const PageAssetTable& page, ShellHooks hooks) {
  pthread_setname_np(pthread_self(), "main");
  if (const std::optional<int> code = run_probe_mode_if_requested(argc, argv)) {
    // The probe's one JSON line must be complete when the parent reads it.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no exit handlers and flushes no stdio buffers, which is why both streams are
    // flushed first.
    std::_Exit(*code);
  }
  try {
    run(page, std::move(hooks));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "[shell] start-up failed: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] start-up failed\n");
  }
  std::fflush(stderr);
  // Reached only when run returns or throws; 101 is the same code stop_program uses for a failed
  // set-up.
  std::_Exit(101);
}

}  // namespace korvanel::bootstrap

#include "korvanel/bootstrap/process_entry.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace korvanel::bootstrap {

std::optional<int> run_probe_mode_if_requested(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != kProbeFlag) {
    return std::nullopt;
  }
  return run_plugin_scan_probe(argc, argv);
}

void program_main(int argc, char** argv, const PageAssetTable& page, ShellHooks hooks) {
  pthread_setname_np(pthread_self(), "main");
  if (const std::optional<int> code = run_probe_mode_if_requested(argc, argv)) {
    // The probe's one JSON line must be complete when the parent reads it.
    std::fflush(stdout);
    std::fflush(stderr);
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
  std::_Exit(101);
}

}  // namespace korvanel::bootstrap

// The plug-in probe program: the scan's children. It links the probe alone, so a child loads
// a handful of libraries before it answers, where the full program would load the desktop
// toolkit, the web view and the engine first (about 250 ms per child against 15 ms).
// Started without the probe flag it says so and exits with the probe's usage code.

#include <cstdio>

#include "korvanel/infra/plugin/probe_child_mode.h"
#include "korvanel/infra/plugin/probe_protocol.h"

int main() {
  if (const auto code = korvanel::infra::plugin::run_plugin_scan_probe_if_requested()) {
    std::fflush(stdout);
    std::fflush(stderr);
    return *code;
  }
  std::fputs("[plugin-scan-probe] invalid invocation: missing probe flag\n", stderr);
  return korvanel::infra::plugin::kProbeExitUsage;
}

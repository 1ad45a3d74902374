// The plug-in creation tests start this executable as their probe and discovery child, so it checks
// for the probe mode before GoogleTest sees the command line, as the program's own entry does.

#include <gtest/gtest.h>

#include "korvanel/infra/plugin/probe_child_mode.h"

int main(int argc, char** argv) {
  if (const auto code = korvanel::infra::plugin::run_plugin_scan_probe_if_requested()) {
    return *code;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

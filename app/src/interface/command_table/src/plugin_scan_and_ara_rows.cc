/*
 * Declares the plugin_instances rows for ARA archive capture, ARA bridge project setup, and the
 * plugin list and scan commands, then returns them as a read-only span.
 */
#include "command_rows.h"

#include "korvanel/interface/ara_commands/ara_archive_capture_command.h"
#include "korvanel/interface/ara_commands/ara_bridge_configure.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Each row sets only its family string here, and every row is plugin_instances. The test's
// kExpected table checks each row's name, kind and family.
constexpr dispatch::CommandEntry kRows[] = {
    // plugin_instances
    dispatch::declared<ara_commands::kPluginAraCaptureArchives>("plugin_instances"),
    dispatch::declared<ara_commands::kAraBridgeConfigureProject>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginListAvailable>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStart>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStatus>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanCancel>("plugin_instances"),
};

}  // namespace

// kRows is a constexpr array at namespace scope with static storage, so callers may keep the
// returned span for the whole run.
std::span<const dispatch::CommandEntry> plugin_scan_and_ara_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

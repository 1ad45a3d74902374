/*
 * Gathers every plug-in command into one constexpr array. These cover parameter queries, editor
 * and inline windows and their preferences, relocation, and instance creation, removal, ordering
 * and state. They also cover ARA archive capture and project configuration, and plug-in scanning.
 * plugin_rows hands the array out as a span, and command_table.cc merges it with the other groups
 * and sorts all rows by name, so the grouping here is only for reading.
 */
#include "command_rows.h"

#include "korvanel/interface/ara_commands/ara_archive_capture_command.h"
#include "korvanel/interface/ara_commands/ara_bridge_configure.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/interface/plugin_commands/plugin_param_commands.h"
#include "korvanel/interface/plugin_commands/plugin_relocate.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"
#include "korvanel/interface/plugin_creation/plugin_instance_create.h"
#include "korvanel/interface/plugin_runtime_commands/plugin_instance_removal.h"
#include "korvanel/interface/plugin_runtime_commands/project_runtime_reset.h"
#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"
#include "korvanel/interface/plugin_window_commands/editor_window_commands.h"
#include "korvanel/interface/plugin_window_commands/window_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Twenty-six rows in three families: plugin 8, plugin_windows 2, plugin_instances 16. The tag
// follows the block, not the command's namespace. kPluginWindowClose, kPluginInlineDetach and the
// window preference and header-state commands are tagged plugin, while kPluginWindowOpen and
// kPluginInlineAttach are tagged plugin_windows. The ARA and scan commands are tagged
// plugin_instances. The first ten plugin_instances rows match plugin_instance_rows exactly.
constexpr dispatch::CommandEntry kRows[] = {
    // plugin
    dispatch::declared<plugin_window_commands::kPluginInlineDetach>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowClose>("plugin"),
    dispatch::declared<plugin_commands::kPluginRelocate>("plugin"),
    dispatch::declared<plugin_commands::kPluginInstanceGetParamValues>("plugin"),
    dispatch::declared<plugin_commands::kPluginInstanceListParams>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowGetPreferences>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowSetPreferences>("plugin"),
    dispatch::declared<plugin_window_commands::kPluginWindowSetHeaderState>("plugin"),
    // plugin_windows
    dispatch::declared<plugin_window_commands::kPluginWindowOpen>("plugin_windows"),
    dispatch::declared<plugin_window_commands::kPluginInlineAttach>("plugin_windows"),
    // plugin_instances
    dispatch::declared<plugin_creation::kPluginInstanceCreate>("plugin_instances"),
    dispatch::declared<plugin_runtime_commands::kPluginInstanceRemove>("plugin_instances"),
    dispatch::declared<plugin_chain_commands::kPluginInstanceReorder>("plugin_instances"),
    dispatch::declared<plugin_chain_commands::kPluginInstanceSetBypass>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceGetState>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceSetState>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceGetControllerState>("plugin_instances"),
    dispatch::declared<plugin_state_commands::kPluginInstanceGetStateBundle>("plugin_instances"),
    dispatch::declared<plugin_runtime_commands::kPluginRuntimeResetForProjectLoad>(
        "plugin_instances"),
    dispatch::declared<device_commands::kDestroyTrackRuntimeOwner>("plugin_instances"),
    dispatch::declared<ara_commands::kPluginAraCaptureArchives>("plugin_instances"),
    dispatch::declared<ara_commands::kAraBridgeConfigureProject>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginListAvailable>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStart>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanStatus>("plugin_instances"),
    dispatch::declared<plugin_commands::kPluginScanCancel>("plugin_instances"),
};

}  // namespace

// Returns a span of length 26 over static storage, valid for the whole run.
std::span<const dispatch::CommandEntry> plugin_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

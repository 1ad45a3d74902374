/*
 * Lists the core plugin_instances commands as a constexpr array returned through a span. These
 * cover creation, removal, reordering, bypass, state get and set, project-load reset and track
 * runtime-owner teardown.
 */
#include "command_rows.h"

#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/interface/plugin_creation/plugin_instance_create.h"
#include "korvanel/interface/plugin_runtime_commands/plugin_instance_removal.h"
#include "korvanel/interface/plugin_runtime_commands/project_runtime_reset.h"
#include "korvanel/interface/plugin_state_commands/plugin_state_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Ten rows, all tagged plugin_instances, including kDestroyTrackRuntimeOwner from the
// device_commands namespace. plugin_rows opens its plugin_instances block with these same ten rows
// in the same order, then adds six more.
constexpr dispatch::CommandEntry kRows[] = {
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
};

}  // namespace

// Span over the static array; it stays valid for the program's run.
std::span<const dispatch::CommandEntry> plugin_instance_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

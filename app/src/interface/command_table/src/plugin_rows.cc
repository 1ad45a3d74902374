#include "command_rows.h"

#include "korvanel/interface/plugin_commands/plugin_param_commands.h"
#include "korvanel/interface/plugin_commands/plugin_relocate.h"
#include "korvanel/interface/plugin_window_commands/editor_window_commands.h"
#include "korvanel/interface/plugin_window_commands/window_commands.h"

namespace korvanel::interface::command_table {
namespace {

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
};

}  // namespace

std::span<const dispatch::CommandEntry> plugin_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

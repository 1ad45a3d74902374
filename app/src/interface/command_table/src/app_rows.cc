/*
 * Lists the preferences, native-menu and MCP-bridge commands in one constexpr array and hands that
 * array out as a span.
 */
#include "command_rows.h"

#include "korvanel/interface/command_table/preferences_commands.h"
#include "korvanel/interface/menu/menu_commands.h"
#include "korvanel/mcp/mcp_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Ten rows in three families: preferences 2, menu 2, mcp 6. The same ten rows, with the same
// family tags, also appear in device_rows.
constexpr dispatch::CommandEntry kRows[] = {
    // preferences
    dispatch::declared<kPreferencesLoad>("preferences"),
    dispatch::declared<kPreferencesSave>("preferences"),
    // menu
    dispatch::declared<menu::kSetRecentProjects>("menu"),
    dispatch::declared<menu::kSetNativeMenuLanguage>("menu"),
    // mcp
    dispatch::declared<mcp::kMcpGetStatus>("mcp"),
    dispatch::declared<mcp::kMcpSetSettings>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStart>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStop>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStatus>("mcp"),
    dispatch::declared<mcp::kMcpBridgeReply>("mcp"),
};

}  // namespace

// The span points at kRows, which has static storage, so it stays valid for the whole run.
std::span<const dispatch::CommandEntry> app_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table

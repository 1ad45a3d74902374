#pragma once

// The page's six MCP commands, all synchronous, each over the managed McpBridgeState
// (parameter `state`):
//   mcp_get_status    {}                               -> McpBridgeStatus
//   mcp_set_settings  {settings: McpBridgeSettings}    -> McpBridgeStatus
//   mcp_bridge_start  {}                               -> McpBridgeDescriptor
//   mcp_bridge_stop   {}                               -> null
//   mcp_bridge_status {}                               -> McpBridgeRunStatus
//   mcp_bridge_reply  {reply: McpBridgeReply}          -> null
// The application data folder comes from the application's base folders (the frame's `app`);
// when it cannot be resolved, its text is the command's answer.

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/platform/app_base_folders.h"

namespace korvanel::mcp {

// enabled: start (or update) the bridge; disabled: record the write permission and stop.
daw::Result<McpBridgeStatus> mcp_set_settings_body(McpBridgeState& state,
                                                   const McpBridgeSettings& settings,
                                                   const platform::AppBaseFolders& folders);
daw::Result<McpBridgeStatus> mcp_get_status_body(McpBridgeState& state,
                                                 const platform::AppBaseFolders& folders);
// Starts with write permission off, also on a running bridge.
daw::Result<McpBridgeDescriptor> mcp_bridge_start_body(McpBridgeState& state,
                                                       const platform::AppBaseFolders& folders);
daw::Result<McpBridgeRunStatus> mcp_bridge_status_body(McpBridgeState& state);
daw::Status mcp_bridge_stop_body(McpBridgeState& state);
daw::Status mcp_bridge_reply_body(McpBridgeState& state, const McpBridgeReply& reply);

namespace dispatch = interface::dispatch;

inline constexpr auto kMcpGetStatus =
    dispatch::sync_command("mcp_get_status", &mcp_get_status_body,
                           dispatch::state<McpBridgeState>("state"), dispatch::app());
inline constexpr auto kMcpSetSettings = dispatch::sync_command(
    "mcp_set_settings", &mcp_set_settings_body, dispatch::state<McpBridgeState>("state"),
    dispatch::arg<McpBridgeSettings>("settings"), dispatch::app());
inline constexpr auto kMcpBridgeStart =
    dispatch::sync_command("mcp_bridge_start", &mcp_bridge_start_body,
                           dispatch::state<McpBridgeState>("state"), dispatch::app());
inline constexpr auto kMcpBridgeStop = dispatch::sync_command(
    "mcp_bridge_stop", &mcp_bridge_stop_body, dispatch::state<McpBridgeState>("state"));
inline constexpr auto kMcpBridgeStatus = dispatch::sync_command(
    "mcp_bridge_status", &mcp_bridge_status_body, dispatch::state<McpBridgeState>("state"));
inline constexpr auto kMcpBridgeReply = dispatch::sync_command(
    "mcp_bridge_reply", &mcp_bridge_reply_body, dispatch::state<McpBridgeState>("state"),
    dispatch::arg<McpBridgeReply>("reply"));

}  // namespace korvanel::mcp

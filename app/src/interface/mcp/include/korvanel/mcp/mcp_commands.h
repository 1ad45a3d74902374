#pragma once

// The bodies of the page's MCP commands, over decoded arguments. The application data folder
// comes from the shell's resolver; a resolver failure is the command's answer.

#include "daw/core/expected.h"
#include "korvanel/platform/folder_resolver.h"
#include "korvanel/mcp/mcp_bridge.h"

namespace korvanel::mcp {

// enabled: start (or update) the bridge; disabled: record the write permission and stop.
daw::Result<McpBridgeStatus> mcp_set_settings_body(McpBridgeState& state,
                                                   const platform::AppFolderResolver& folders,
                                                   const McpBridgeSettings& settings);
daw::Result<McpBridgeStatus> mcp_get_status_body(McpBridgeState& state,
                                                 const platform::AppFolderResolver& folders);
// Starts with write permission off, also on a running bridge.
daw::Result<McpBridgeDescriptor> mcp_bridge_start_body(McpBridgeState& state,
                                                       const platform::AppFolderResolver& folders);
daw::Result<McpBridgeRunStatus> mcp_bridge_status_body(McpBridgeState& state);
daw::Status mcp_bridge_stop_body(McpBridgeState& state);
daw::Status mcp_bridge_reply_body(McpBridgeState& state, const McpBridgeReply& reply);

}  // namespace korvanel::mcp

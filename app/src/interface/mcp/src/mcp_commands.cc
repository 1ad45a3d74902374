/*
 * Bodies of the bridge commands: each resolves the application data folder where it needs one and
 * hands on to McpBridgeState, whose status after the change is the answer of the settings and
 * get-status commands.
 */
#include "korvanel/mcp/mcp_commands.h"

namespace korvanel::mcp {

daw::Result<McpBridgeStatus> mcp_set_settings_body(McpBridgeState& state,
                                                   const McpBridgeSettings& settings,
                                                   const platform::AppBaseFolders& folders) {
  auto folder = folders.app_data_dir();
  if (!folder) return daw::fail(folder.error());
  // Enabled goes through start, which records both settings itself; disabled records the
  // permission first because stop only clears enabled.
  if (settings.enabled) {
    if (auto started = state.start(*folder, settings.write_permission); !started) {
      return daw::fail(started.error());
    }
  } else {
    if (auto kept = state.set_write_permission_setting(settings.write_permission); !kept) {
      return daw::fail(kept.error());
    }
    if (auto stopped = state.stop(); !stopped) return daw::fail(stopped.error());
  }
  // Read after the change, so a disable answers with listening false once the bridge has stopped.
  return state.status(*folder);
}

daw::Result<McpBridgeStatus> mcp_get_status_body(McpBridgeState& state,
                                                 const platform::AppBaseFolders& folders) {
  auto folder = folders.app_data_dir();
  if (!folder) return daw::fail(folder.error());
  return state.status(*folder);
}

daw::Result<McpBridgeDescriptor> mcp_bridge_start_body(
    McpBridgeState& state, const platform::AppBaseFolders& folders) {
  auto folder = folders.app_data_dir();
  if (!folder) return daw::fail(folder.error());
  return state.start(*folder, false);
}

daw::Result<McpBridgeRunStatus> mcp_bridge_status_body(McpBridgeState& state) {
  return state.run_status();
}

daw::Status mcp_bridge_stop_body(McpBridgeState& state) {
  return state.stop();
}

daw::Status mcp_bridge_reply_body(McpBridgeState& state, const McpBridgeReply& reply) {
  return state.deliver_reply(reply);
}

}  // namespace korvanel::mcp

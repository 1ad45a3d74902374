/*
 * Builds the MCP bridge run status from an optional descriptor, and wraps an MCP request record as
 * its event.
 */
#include "korvanel/protocol/mcp_records.h"

#include <utility>

namespace korvanel::protocol {

McpBridgeRunStatus mcp_run_status(std::optional<McpBridgeDescriptor> descriptor) {
  // Whether the bridge runs is taken from the descriptor alone, and it is read before the move
  // below empties `descriptor`: present means running, none means stopped with no descriptor.
  const bool running = descriptor.has_value();
  return McpBridgeRunStatus{running, std::move(descriptor)};
}

daw::Result<daw::json::EventMessage> mcp_request_event(const McpRequestEvent& payload) {
  return daw::json::write_event_payload(kMcpRequestEvent, payload);
}

}  // namespace korvanel::protocol

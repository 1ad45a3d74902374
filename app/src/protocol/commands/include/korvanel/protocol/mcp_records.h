#pragma once

// Records of the MCP bridge: the settings and reply the page sends, the status replies, the
// descriptor of a running bridge (also the content of "mcp-bridge.json") and the payload of
// "mcp:request". JSON-RPC bodies are held as parsed values and written with sorted keys.
//
// The descriptor holds the bridge's access token: nothing here logs or prints a record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/any_value.h"
#include "daw/core/json/reply.h"

namespace korvanel::protocol {

inline constexpr std::string_view kMcpRequestEvent = "mcp:request";

// Argument `settings` of mcp_set_settings, and `settings` of the status reply.
struct McpBridgeSettings {
  bool enabled = false;
  bool write_permission = false;  // travels with every forwarded request
  bool operator==(const McpBridgeSettings&) const = default;
};

constexpr auto json_record(McpBridgeSettings*) {
  using daw::json::field;
  return daw::json::record<McpBridgeSettings>(
      "McpBridgeSettings", field("enabled", &McpBridgeSettings::enabled),
      field("writePermission", &McpBridgeSettings::write_permission));
}

// Argument `reply` of mcp_bridge_reply. Any response is taken, null included (a present
// null is not a missing key).
struct McpBridgeReply {
  std::string request_id;
  daw::json::AnyValue response;
  bool operator==(const McpBridgeReply&) const = default;
};

constexpr auto json_record(McpBridgeReply*) {
  using daw::json::field;
  return daw::json::record<McpBridgeReply>("McpBridgeReply",
                                           field("requestId", &McpBridgeReply::request_id),
                                           field("response", &McpBridgeReply::response));
}

// Where and how agents reach the running bridge.
struct McpBridgeDescriptor {
  std::string host;  // the IPv4 loopback address
  std::uint16_t port = 0;
  std::string token;  // made anew for each listener; never logged
  std::string url;
  std::uint32_t pid = 0;
  bool write_permission = false;
  bool operator==(const McpBridgeDescriptor&) const = default;
};

constexpr auto json_record(McpBridgeDescriptor*) {
  using daw::json::field;
  using D = McpBridgeDescriptor;
  return daw::json::record<D>("McpBridgeDescriptor", field("host", &D::host),
                              field("port", &D::port), field("token", &D::token),
                              field("url", &D::url), field("pid", &D::pid),
                              field("writePermission", &D::write_permission));
}

// Reply of mcp_set_settings and mcp_get_status; `port` is null while not listening.
struct McpBridgeStatus {
  McpBridgeSettings settings;
  bool listening = false;
  std::optional<std::uint16_t> port;
  std::string descriptor_path;  // given whether or not the file exists
  bool operator==(const McpBridgeStatus&) const = default;
};

constexpr auto json_record(McpBridgeStatus*) {
  using daw::json::field;
  using S = McpBridgeStatus;
  return daw::json::record<S>("McpBridgeStatus", field("settings", &S::settings),
                              field("listening", &S::listening), field("port", &S::port),
                              field("descriptorPath", &S::descriptor_path));
}

// Reply of mcp_bridge_status: running exactly when a descriptor is given.
struct McpBridgeRunStatus {
  bool running = false;
  std::optional<McpBridgeDescriptor> descriptor;
  bool operator==(const McpBridgeRunStatus&) const = default;
};

constexpr auto json_record(McpBridgeRunStatus*) {
  using daw::json::field;
  return daw::json::record<McpBridgeRunStatus>(
      "McpBridgeRunStatus", field("running", &McpBridgeRunStatus::running),
      field("descriptor", &McpBridgeRunStatus::descriptor));
}

// The run status of a bridge that has `descriptor`, or of a stopped one.
McpBridgeRunStatus mcp_run_status(std::optional<McpBridgeDescriptor> descriptor);

// Payload of "mcp:request": one agent request forwarded to the page.
struct McpRequestEvent {
  std::string request_id;  // the page answers under this id
  daw::json::AnyValue request;
  bool write_permission = false;
  bool operator==(const McpRequestEvent&) const = default;
};

constexpr auto json_record(McpRequestEvent*) {
  using daw::json::field;
  using E = McpRequestEvent;
  return daw::json::record<E>("McpRequestEvent", field("requestId", &E::request_id),
                              field("request", &E::request),
                              field("writePermission", &E::write_permission));
}

daw::Result<daw::json::EventMessage> mcp_request_event(const McpRequestEvent& payload);

}  // namespace korvanel::protocol

#pragma once

// The MCP bridge: a loopback HTTP endpoint through which an AI agent on this machine sends
// JSON-RPC requests that the page answers. The state holds the settings the page asked for,
// the running server (listener thread, port, token, descriptor file) and the table of
// requests waiting for the page's reply.
//
// Any local process can reach the port, so the endpoint treats its input as hostile: bounded
// reads and connections, a per-start token compared in constant time, a descriptor readable
// by this user only. Tokens, headers and bodies are never logged.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "daw/core/expected.h"
#include "daw/core/json/any_value.h"
#include "daw/core/page_event_emitter.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/protocol/mcp_records.h"

namespace korvanel::mcp {

using protocol::McpBridgeDescriptor;
using protocol::McpBridgeReply;
using protocol::McpBridgeRunStatus;
using protocol::McpBridgeSettings;
using protocol::McpBridgeStatus;

inline constexpr std::string_view kMcpDescriptorFileName = "mcp-bridge.json";
inline constexpr std::string_view kMcpHost = "127.0.0.1";

// The bridge's time bounds; tests shorten them.
struct McpBridgeTimings {
  std::chrono::milliseconds request_deadline{5000};  // whole request read
  std::chrono::milliseconds reply_timeout{15000};    // the page's answer
  std::chrono::milliseconds poll_slice{100};         // accept and wait slices
  std::size_t max_connections = 32;                  // open at once; more get 503
};

// Everything connection threads share with the state; kept alive by whoever still needs it.
struct McpBridgeShared;

class McpBridgeServer;

class McpBridgeState {
 public:
  // `page` receives "mcp:request" events and must outlive the state.
  explicit McpBridgeState(daw::PageEventEmitter& page, McpBridgeTimings timings = {});
  ~McpBridgeState();  // stops a running bridge and waits briefly for its connections
  McpBridgeState(const McpBridgeState&) = delete;
  McpBridgeState& operator=(const McpBridgeState&) = delete;

  // Starts the listener, or updates the running one's write permission (port and token
  // stay). "enabled" is recorded before anything can fail.
  daw::Result<McpBridgeDescriptor> start(const std::filesystem::path& app_data_folder,
                                         bool write_permission);
  // Stops the listener, removes the descriptor; stopping a stopped bridge succeeds.
  daw::Status stop();
  daw::Result<McpBridgeStatus> status(const std::filesystem::path& app_data_folder);
  daw::Result<McpBridgeRunStatus> run_status();
  // Records the write permission the page asked for without starting anything.
  daw::Status set_write_permission_setting(bool write_permission);

  // The page's answer to a forwarded request.
  daw::Status deliver_reply(const McpBridgeReply& reply);

  // Open connection threads, and requests waiting for the page (tests).
  std::size_t open_connections() const;
  std::size_t pending_requests() const;

 private:
  std::shared_ptr<McpBridgeShared> shared_;
  daw::PoisonMutex<std::unique_ptr<McpBridgeServer>> server_;
  daw::PoisonMutex<McpBridgeSettings> settings_;
};

// The descriptor file's exact form: pretty JSON, members in their declared order, no final
// line break. Written to a 0600 temporary file beside it, flushed and renamed over it.
std::string mcp_descriptor_text(const McpBridgeDescriptor& descriptor);
daw::Status write_mcp_descriptor(const std::filesystem::path& path,
                                 const McpBridgeDescriptor& descriptor);

// Removes a descriptor a previous run left behind. A file whose pid is a live process other
// than this one is kept: a second instance must not hide the first one's running bridge.
daw::Status cleanup_stale_mcp_descriptor(const std::filesystem::path& app_data_folder);

// The JSON-RPC error object the bridge answers with when the page cannot:
// {"error":{"code":-32000,"data":{"code":<code word>},"message":<message>},"id":<id>,
//  "jsonrpc":"2.0"} (members in ascending key order, as every object the bridge writes).
daw::json::AnyValue jsonrpc_error_response(const daw::json::AnyValue& id, std::string_view code,
                                           std::string_view message);
// The request's "id" member when it is an object that has one, else null.
daw::json::AnyValue jsonrpc_request_id(const daw::json::AnyValue& request);

}  // namespace korvanel::mcp

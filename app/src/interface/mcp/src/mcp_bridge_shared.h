#pragma once

// What the bridge's threads share: the page, the time bounds, the table of requests waiting
// for the page and the count of open connections. Connection threads hold it by shared
// pointer, so it outlives any of them.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "daw/core/json/any_value.h"
#include "daw/core/page_event_emitter.h"
#include "daw/core/poison_mutex.h"
#include "korvanel/mcp/mcp_bridge.h"

namespace korvanel::mcp {

using PendingTable = std::unordered_map<std::string, std::optional<daw::json::AnyValue>>;

struct McpBridgeShared {
  McpBridgeShared(daw::PageEventEmitter& page_events, McpBridgeTimings bridge_timings)
      : page(page_events), timings(bridge_timings) {}

  // Hands `request` to the page as "mcp:request" and waits for its answer, the time-out or
  // the stop flag; every outcome but the answer is a JSON-RPC error object.
  daw::json::AnyValue forward(const daw::json::AnyValue& request, bool write_permission,
                              const std::atomic<bool>& stop);
  daw::Status deliver(const McpBridgeReply& reply);
  void remove_pending(const std::string& request_id);

  // Connection slots: taken when a connection is accepted, given back when it is closed.
  bool try_open_connection();
  void close_connection();
  // Waits until no connection is open, at most `limit`.
  void wait_for_connections(std::chrono::milliseconds limit);
  std::size_t open_connections();

  daw::PageEventEmitter& page;
  const McpBridgeTimings timings;

  daw::PoisonMutex<PendingTable> pending{"mcp bridge pending lock"};
  std::condition_variable pending_changed;

  std::mutex connections_mutex;
  std::condition_variable connections_changed;
  std::size_t connections = 0;
};

// The listener's threads, the calling one first: each connection is answered by the thread
// that accepted it, until `stop`; then the threads are joined and the listener closed.
void run_mcp_accept_loop(int listener, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<std::atomic<bool>> write_permission,
                         std::shared_ptr<McpBridgeShared> shared);

}  // namespace korvanel::mcp

/*
 * Carries a JSON-RPC request from a connection thread to the page and back. forward enters a fresh
 * id in the pending table, emits the event, then waits on pending_changed until deliver fills the
 * entry, the reply time-out passes or the stop flag is set. Failures become JSON-RPC error objects
 * with code -32000 and a code word in data. The connection count is kept under its own mutex and
 * condition variable.
 */
#include <chrono>

#include "daw/core/fatal.h"
#include "daw/core/json/value.h"
#include "daw/core/json/writer.h"
#include "daw/core/uuid.h"
#include "mcp_bridge_shared.h"

namespace korvanel::mcp {
namespace {

using daw::json::AnyValue;
using Clock = std::chrono::steady_clock;

// Every text given here is built in this file, so a failed parse aborts instead of being returned.
AnyValue parse_canonical(const std::string& text) {
  auto value = AnyValue::parse(text);
  if (!value) daw::fatal("mcp: a reply built here must read back");
  return std::move(value).value();
}

}  // namespace

AnyValue jsonrpc_error_response(const AnyValue& id, std::string_view code,
                                std::string_view message) {
  // For example, id 7, code "renderer_timeout" and message "renderer did not reply" give
  // {"error":{"code":-32000,"data":{"code":"renderer_timeout"},"message":"renderer did not
  // reply"},"id":7,"jsonrpc":"2.0"}.
  std::string text = R"({"error":{"code":-32000,"data":{"code":)";
  daw::json::append_json_string(text, code);
  text += R"(},"message":)";
  daw::json::append_json_string(text, message);
  text += R"(},"id":)";
  text += id.text();
  text += R"(,"jsonrpc":"2.0"})";
  return parse_canonical(text);
}

AnyValue jsonrpc_request_id(const AnyValue& request) {
  const daw::json::Document document = request.document();
  // A request that is not an object, or has no id, gets a default AnyValue as its id.
  if (!document.root().is_object()) return AnyValue();
  const daw::json::Value* id = document.root().find("id");
  return id != nullptr ? AnyValue::from(*id) : AnyValue();
}

AnyValue McpBridgeShared::forward(const AnyValue& request, bool write_permission,
                                  const std::atomic<bool>& stop) {
  const auto error = [&](std::string_view code, std::string_view message) {
    return jsonrpc_error_response(jsonrpc_request_id(request), code, message);
  };
  // The table's key is this fresh UUID, not the JSON-RPC id, which a client may repeat or leave
  // out.
  const std::string request_id = daw::new_uuid_v4();
  {
    auto table = pending.lock();
    if (!table) return error("internal_error", table.error());
    (*table)->emplace(request_id, std::nullopt);
  }

  // Entered before the event goes out, so an answer that comes back at once is found.
  const protocol::McpRequestEvent payload { request_id, request, write_permission };
  auto message = protocol::mcp_request_event(payload);
  daw::Status sent = message ? page.emit(message->name, message->payload)
                             : daw::Status(daw::fail(message.error()));
  if (!sent) {
    // Removed so that an event that never went out leaves no entry behind.
    remove_pending(request_id);
    return error("renderer_unavailable", sent.error());
  }

  const Clock::time_point started = Clock::now();
  // The lock is held across the loop; wait_for lets go of it only while sleeping, so deliver can
  // fill the entry then.
  auto table = pending.lock();
  if (!table) return error("internal_error", table.error());
  for (;;) {
    // Tested first in each round, so an answer that lands together with the stop flag is dropped
    // and the caller gets cancelled.
    if (stop.load(std::memory_order_acquire)) {
      (*table)->erase(request_id);
      pending_changed.notify_all();
      return error("cancelled", "mcp bridge shutting down");
    }
    const auto entry = (*table)->find(request_id);
    if (entry != (*table)->end() && entry->second.has_value()) {
      AnyValue answer = std::move(*entry->second);
      (*table)->erase(entry);
      return answer;
    }
    const Clock::duration waited = Clock::now() - started;
    // For example, with a 1000 ms reply time-out and a 100 ms poll slice, after 950 ms left is 50
    // and the wait is min(100, 51) = 51 ms; the added millisecond keeps a wait cut short by
    // duration_cast from ending just before the time-out.
    if (waited >= timings.reply_timeout) {
      (*table)->erase(request_id);
      pending_changed.notify_all();
      return error("renderer_timeout", "renderer did not reply");
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(timings.reply_timeout - waited);
    // The stop flag never notifies this condition variable, so the poll slice bounds how late a
    // stop is seen.
    pending_changed.wait_for(table->native_lock(),
                             std::min(timings.poll_slice, left + std::chrono::milliseconds(1)));
  }
}

daw::Status McpBridgeShared::deliver(const McpBridgeReply& reply) {
  auto table = pending.lock();
  if (!table) return daw::fail(table.error());
  const auto entry = (*table)->find(reply.request_id);
  // A reply for a request that timed out or was cancelled fails here, because its entry was
  // erased.
  if (entry == (*table)->end()) return daw::fail("mcp bridge request is not pending");
  entry->second = reply.response;  // a second reply before the first was taken wins
  pending_changed.notify_all();
  return {};
}

void McpBridgeShared::remove_pending(const std::string& request_id) {
  auto table = pending.lock();
  if (!table) return;
  (*table)->erase(request_id);
  pending_changed.notify_all();
}

bool McpBridgeShared::try_open_connection() {
  std::lock_guard lock(connections_mutex);
  // Refuses once max_connections are open; the accept loop answers those connections with 503.
  if (connections >= timings.max_connections) return false;
  ++connections;
  return true;
}

void McpBridgeShared::close_connection() {
  std::lock_guard lock(connections_mutex);
  // Must pair with a successful try_open_connection, since the count is decremented without a
  // check.
  --connections;
  connections_changed.notify_all();
}

void McpBridgeShared::wait_for_connections(std::chrono::milliseconds limit) {
  std::unique_lock lock(connections_mutex);
  // Returns at zero open connections or after limit, and the caller is not told which.
  connections_changed.wait_for(lock, limit, [&] { return connections == 0; });
}

std::size_t McpBridgeShared::open_connections() {
  std::lock_guard lock(connections_mutex);
  return connections;
}

}  // namespace korvanel::mcp

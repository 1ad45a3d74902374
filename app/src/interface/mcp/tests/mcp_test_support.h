#pragma once

// A page that records "mcp:request" events and may answer them, a raw loopback client, and
// a bridge started in a scratch data folder with short time bounds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/value.h"
#include "daw/core/page_event_emitter.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/mcp/mcp_http.h"
#include "scratch_dir.h"

namespace korvanel::mcp::testing {

class RecordingPage final : public daw::PageEventEmitter {
 public:
  using RequestHandler =
      std::function<void(const std::string& request_id, const std::string& payload)>;

  // Called with the bridge's request id and the request text; runs inside emit. Set under
  // the lock: a test may set it while the bridge's thread is already serving.
  void set_on_request(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    on_request_ = std::move(handler);
  }
  // From now on emit fails with this text.
  void set_refusal(std::string text) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(text);
  }

  daw::Status emit(std::string_view name, std::string_view payload) override {
    std::string id;
    RequestHandler on_request;
    {
      std::lock_guard lock(mutex_);
      if (refuse_) return daw::fail(*refuse_);
      on_request = on_request_;
      events_.emplace_back(std::string(name), std::string(payload));
      auto document = daw::json::Document::parse(payload);
      if (document && document->root().find("requestId") != nullptr) {
        id = std::string(document->root().find("requestId")->as_string());
      }
      changed_.notify_all();
    }
    if (on_request) on_request(id, std::string(payload));
    return {};
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `count` events arrived; their request ids.
  std::vector<std::string> wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    std::vector<std::string> ids;
    for (const auto& [name, payload] : events_) {
      auto document = daw::json::Document::parse(payload);
      ids.emplace_back(document->root().find("requestId")->as_string());
    }
    return ids;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  RequestHandler on_request_;
  std::optional<std::string> refuse_;
};

inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

inline void send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

inline std::string read_all(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const ::ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

// Sends `request` (then, unless told not to, ends the sending side) and returns everything
// the bridge writes until it closes.
inline std::string round_trip(std::uint16_t port, std::string_view request,
                              bool end_sending = false) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "connect failed";
  send_text(fd, request);
  if (end_sending) ::shutdown(fd, SHUT_WR);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

inline std::string response(std::uint16_t status, std::string_view body) {
  return http_json_response(status, body);
}

inline std::string error_response(std::uint16_t status, std::string_view code) {
  return http_json_response(status, http_error_body(code));
}

inline McpBridgeTimings short_timings() {
  McpBridgeTimings timings;
  timings.request_deadline = std::chrono::milliseconds(1000);
  timings.reply_timeout = std::chrono::milliseconds(1000);
  return timings;
}

// A started bridge on a scratch data folder.
struct RunningBridge {
  explicit RunningBridge(McpBridgeTimings timings = short_timings(), bool write_permission = false)
      : state(page, timings) {
    auto started = state.start(data_folder(), write_permission);
    if (started) descriptor = *started;
  }
  std::filesystem::path data_folder() const { return dir.path() / "data" / "korvanel"; }

  // A POST to /mcp with the token and `body`.
  std::string post(std::string_view body) const {
    return round_trip(descriptor.port,
                      "POST /mcp HTTP/1.1\r\nX-Korvanel-Mcp-Token: " + descriptor.token +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          std::string(body));
  }

  korvanel::testing::ScratchDir dir{"mcp"};
  RecordingPage page;
  McpBridgeState state;
  McpBridgeDescriptor descriptor;
};

}  // namespace korvanel::mcp::testing

// An HTTP request as a client of the agent bridge sends it: written to one end of a socket
// pair (the peer then closes its sending side) and read from the other by the bridge's own
// request reader, head, headers, "Expect: 100-continue" and body.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "korvanel/mcp/mcp_http.h"

namespace {

// A socket pair's buffer takes this much without a reader.
constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  const int buffer = static_cast<int>(2 * kMaxInput);
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const timeval receive_timeout{0, 100'000};
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
  std::size_t sent = 0;
  while (sent < size) {
    const ::ssize_t wrote = ::send(ends[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  ::shutdown(ends[0], SHUT_WR);
  const std::atomic<bool> stop{false};
  (void)korvanel::mcp::read_mcp_http_request(
      ends[1], stop, korvanel::mcp::McpClock::now() + std::chrono::seconds(2));
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}

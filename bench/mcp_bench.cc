// One agent request through the MCP bridge over loopback (connect, request, the page's
// instant answer, response, close) against a hand-written loopback server that reads one
// request and writes a fixed response: the floor for one connection per request.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "daw/core/json/value.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/mcp/mcp_http.h"

namespace {

namespace fs = std::filesystem;
using korvanel::mcp::McpBridgeReply;
using korvanel::mcp::McpBridgeState;

// The same body goes to both servers; its size sets Content-Length, and the echo server knows the
// request is complete only by waiting for this many bytes after the headers.
const std::string kBody = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})";

// Connects, sends, reads to the end; false when anything fails.
bool round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed connect the descriptor is closed before returning, so a failing iteration does not
  // leave sockets open.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[4096];
  std::size_t total = 0;
  // Reads until recv returns 0 or an error, so the call returns only after the server closes its
  // side; the response bytes are only counted, never kept.
  for (;;) {
    const ::ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Success means at least one byte arrived; the status and body of the answer are not checked.
  return total > 0;
}

// Answers inside emit itself: the payload's requestId goes back with a fixed empty result through
// deliver_reply before emit returns, so the page adds no waiting to a round trip.
class InstantPage final : public daw::PageEventEmitter {
 public:
  // Set after the bridge is built, because the bridge takes the page in its constructor; emit
  // dereferences it, so it must be set before start.
  McpBridgeState* state = nullptr;
  daw::Status emit(std::string_view, std::string_view payload) override {
    auto document = daw::json::Document::parse(payload);
    McpBridgeReply reply;
    reply.request_id = std::string(document->root().find("requestId")->as_string());
    reply.response = *daw::json::AnyValue::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    return state->deliver_reply(reply);
  }
};

// The folder name carries the process id so that concurrent benchmark processes do not share a
// folder.
void BM_McpRoundTrip_korvanel(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("korvanel-mcp-bench-" + std::to_string(::getpid()));
  InstantPage page;
  McpBridgeState bridge(page);
  page.state = &bridge;
  auto descriptor = bridge.start(folder, false);
  // When the bridge cannot start, the benchmark is skipped before the timing loop.
  if (!descriptor) {
    state.SkipWithError(descriptor.error().c_str());
    return;
  }
  // Built once outside the loop with the token the bridge published, so string building is not
  // timed; each iteration opens a fresh connection.
  const std::string request = "POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: " + descriptor->token +
                              "\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
                              kBody;
  for (auto _ : state) {
    // A failed request marks the run as errored but the loop keeps going.
    if (!round_trip(descriptor->port, request)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  (void)bridge.stop();
  fs::remove_all(folder);
}
BENCHMARK(BM_McpRoundTrip_korvanel)
    ->Name("BM_McpRoundTrip/korvanel")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A blocking accept loop on its own thread: read to the end of the header block and the
// body, write a fixed response, close.
void BM_McpRoundTrip_echo(benchmark::State& state) {
  // The address is value-initialized, so its port is 0 and the kernel picks a free one;
  // getsockname then reads the chosen port back.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, 128);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);
  // The answer is framed by the bridge's own http_json_response, so both servers send responses
  // framed the same way.
  const std::string answer =
      korvanel::mcp::http_json_response(200, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done.load()) {
      // An accept error just retries, so the loop ends only through the done flag.
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string received;
      char buffer[4096];
      for (;;) {
        // Example: if the blank line starts at index 40, the request is complete once 44 +
        // kBody.size() bytes are in; Content-Length itself is never read.
        const std::size_t end = received.find("\r\n\r\n");
        if (end != std::string::npos && received.size() >= end + 4 + kBody.size()) break;
        const ::ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
      }
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  // Carries no token header, since this server checks nothing.
  const std::string request =
      "POST /mcp HTTP/1.1\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
  for (auto _ : state) {
    if (!round_trip(port, request)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  // Set before the wake connection, so the accept that the wake completes sees done and the loop
  // ends.
  done.store(true);
  // Wakes the accept without waiting for an answer: the server may already have left.
  const int wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(wake);
  // The thread captures the listener, address and answer by reference, so it is joined before the
  // listener closes and before they go out of scope.
  server.join();
  ::close(listener);
}
BENCHMARK(BM_McpRoundTrip_echo)
    ->Name("BM_McpRoundTrip/echo")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

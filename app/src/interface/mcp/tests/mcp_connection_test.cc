// The bridge's HTTP surface over real loopback sockets: a raw client for exact bytes and for
// what curl cannot send, curl for what an agent sends.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp_test_support.h"
#include "run_tool.h"

namespace korvanel::mcp {
namespace {

using namespace std::chrono_literals;
using testing::error_response;
using testing::response;
using testing::round_trip;
using testing::RunningBridge;

// The page answers every request with {"ok":true} at once.
void answer_at_once(RunningBridge& bridge) {
  // Runs inside the page's emit and delivers a reply under the same request id at once. Because of
  // that, every forwarded request in these tests gets {"ok":true} as its HTTP body. The result of
  // deliver_reply is discarded.
  bridge.page.set_on_request([&bridge](const std::string& id, const std::string&) {
    McpBridgeReply reply;
    reply.request_id = id;
    reply.response = *daw::json::AnyValue::parse(R"({"ok":true})");
    (void)bridge.state.deliver_reply(reply);
  });
}

// Each case sends raw bytes on its own connection and compares the whole response. The table shows
// the order of checks. Path and method are judged before the token, since the 404 cases carry
// none. A missing Content-Length is judged before the method, since GET with a length gives 404
// but GET without one gives 400. A declared length over the cap is refused without any body being
// sent.
TEST(McpConnection, RefusesWhatIsNotAWellFormedAuthorizedPost) {
  RunningBridge bridge;
  answer_at_once(bridge);
  const std::string token = bridge.descriptor.token;
  // head_rest must end with its own CRLF, because only one CRLF is added to close the head. For
  // example, with_token("Content-Length: 2\r\n", "{}") ends "...\r\nContent-Length: 2\r\n\r\n{}".
  const auto with_token = [&](std::string_view head_rest, std::string_view body) {
    return "POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: " + token + "\r\n" +
           std::string(head_rest) + "\r\n" + std::string(body);
  };
  // 600 bytes in all, matching the Content-Length of 600 used below. The brackets balance, yet the
  // bridge answers invalid_json, so nesting this deep is refused.
  const std::string nested = std::string(300, '[') + std::string(300, ']');
  const struct {
    const char* name;
    std::string request;
    std::string expected;
    // When set, the client shuts its sending side after the request, so the bridge sees the input
    // end and answers truncated or truncated_body. Without it the bridge keeps waiting, as in the
    // "idles" case, which ends in 408.
    bool end_sending = false;
  } cases[] = {
      {"no token", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
       error_response(401, "unauthorized")},
      {"wrong token",
       "POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: nope\r\nContent-Length: 2\r\n\r\n{}",
       error_response(401, "unauthorized")},
      {"lower-case bearer",
       "POST /mcp HTTP/1.1\r\nAuthorization: bearer " + token + "\r\nContent-Length: 2\r\n\r\n{}",
       error_response(401, "unauthorized")},
      {"right bearer",
       "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 2\r\n\r\n{}",
       response(200, R"({"ok":true})")},
      {"token header in capitals, +2 as the length, extra bytes cut",
       "POST /mcp HTTP/1.1\r\nX-KORVANEL-MCP-TOKEN: " + token +
           "\r\nContent-Length: +2\r\n\r\n{}garbage",
       response(200, R"({"ok":true})")},
      {"wrong path before the token", "POST /mcp/x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       error_response(404, "not_found")},
      {"query", "POST /mcp?x=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       error_response(404, "not_found")},
      {"GET", "GET /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n", error_response(404, "not_found")},
      {"lower-case method", with_token("Content-Length: 2\r\n", "{}").replace(0, 4, "post"),
       error_response(404, "not_found")},
      {"GET without a length", "GET /mcp HTTP/1.1\r\n\r\n",
       error_response(400, "missing_content_length")},
      {"signed length", with_token("Content-Length: -1\r\n", ""),
       error_response(400, "invalid_content_length")},
      {"non-numeric length", with_token("Content-Length: 12abc\r\n", ""),
       error_response(400, "invalid_content_length")},
      {"oversized length, refused before any body", with_token("Content-Length: 1048577\r\n", ""),
       error_response(400, "body_too_large")},
      {"HTTP/2", "POST /mcp HTTP/2\r\nContent-Length: 0\r\n\r\n",
       error_response(400, "unsupported_http_version")},
      {"two words", "POST /mcp\r\n\r\n", error_response(400, "missing_version")},
      {"blank request line", "\r\n\r\n", error_response(400, "missing_method")},
      {"header without colon", "POST /mcp HTTP/1.1\r\nbroken\r\n\r\n",
       error_response(400, "invalid_header")},
      {"header block over the cap", "POST /mcp HTTP/1.1\r\nX: " + std::string(17000, 'a'),
       error_response(400, "headers_too_large")},
      {"stops mid-header", "POST /mcp HTTP/1.1\r\nContent-Le", error_response(400, "truncated"),
       true},
      {"stops mid-body", with_token("Content-Length: 10\r\n", "{\"a\""),
       error_response(400, "truncated_body"), true},
      {"idles", "POST /mcp HTTP/1.1\r\n", error_response(408, "timeout")},
      {"100-continue, then 404",
       "POST /nope HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n" + error_response(404, "not_found")},
      {"empty body", with_token("Content-Length: 0\r\n", ""), error_response(400, "invalid_json")},
      {"invalid JSON", with_token("Content-Length: 1\r\n", "{"),
       error_response(400, "invalid_json")},
      {"nested 300 deep", with_token("Content-Length: 600\r\n", nested),
       error_response(400, "invalid_json")},
      {"a bare number is forwarded", with_token("Content-Length: 3\r\n", " 7 "),
       response(200, R"({"ok":true})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // round_trip reads until the bridge closes, so `expected` must be the entire output. In the
    // 100-continue case the interim line comes before the 404.
    EXPECT_EQ(round_trip(bridge.descriptor.port, c.request, c.end_sending), c.expected);
  }

  // A body of exactly 1 MiB is read; one byte more is refused.
  const std::string big(1'048'576, ' ');
  // The body is 1,048,575 spaces then "1", a valid JSON number, at exactly 1,048,576 bytes. It is
  // forwarded and answered 200, while the declared 1,048,577 above was refused from the header
  // alone.
  EXPECT_EQ(round_trip(bridge.descriptor.port, with_token("Content-Length: 1048576\r\n",
                                                          big.substr(0, big.size() - 1) + "1")),
            response(200, R"({"ok":true})"));
}

// Sends the same tools/list body three times with curl: with the token header, with a Bearer
// header, and with no credentials.
TEST(McpConnection, CurlReachesThePageThroughTheBridge) {
  RunningBridge bridge;
  answer_at_once(bridge);
  const std::string url = bridge.descriptor.url;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const auto curl = [&](std::vector<std::string> extra) {
    // -i makes curl print the status line and headers, so its output can be compared with the full
    // HTTP response; --max-time bounds a stuck call to 10 s.
    std::vector<std::string> argv{"curl", "-s", "-i", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return korvanel::testing::run_tool(argv);
  };
  auto token = curl({"-H", "X-Korvanel-Mcp-Token: " + bridge.descriptor.token, "-H",
                     "Content-Type: application/json", "--data-binary", body});
  ASSERT_EQ(token.exit_code, 0) << token.output;
  EXPECT_EQ(token.output, response(200, R"({"ok":true})"));
  auto bearer =
      curl({"-H", "Authorization: Bearer " + bridge.descriptor.token, "--data-binary", body});
  EXPECT_EQ(bearer.output, response(200, R"({"ok":true})"));
  auto none = curl({"--data-binary", body});
  EXPECT_EQ(none.output, error_response(401, "unauthorized"));

  // The request reached the page with its members sorted and the write permission.
  const auto events = bridge.page.events();
  // Exactly two events arrive, so the call without credentials never reached the page.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "mcp:request");
  // The body was sent with jsonrpc first, yet the keys arrive sorted (id, jsonrpc, method).
  // writePermission is false because RunningBridge starts the bridge with false by default.
  EXPECT_NE(
      events[0].second.find(
          R"(,"request":{"id":1,"jsonrpc":"2.0","method":"tools/list"},"writePermission":false})"),
      std::string::npos)
      << events[0].second;
}

// Reads the Threads: line of the Linux /proc/self/status; substr(8) drops "Threads:" and stoi
// skips the following whitespace. Gives -1 if no such line is found.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Opens 32 idle connections and checks that a 33rd is refused with 503 while the thread count
// rises by at most 32. It then lets the idle ones time out and checks that a normal request is
// served again.
TEST(McpConnection, ConnectionsAreBounded) {
  RunningBridge bridge;
  answer_at_once(bridge);
  const int threads_before = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 32; ++i)
    idle.push_back(testing::connect_loopback(bridge.descriptor.port));
  // Each idle connection holds its slot; wait until the bridge has taken them all.
  for (int i = 0; i < 200 && bridge.state.open_connections() < 32; ++i)
    std::this_thread::sleep_for(10ms);
  // The loop above polls for up to 200 × 10 ms = 2 s until the bridge has counted all 32
  // connections.
  EXPECT_EQ(bridge.state.open_connections(), 32u);
  // This client sends only an unfinished head yet gets 503, not 408, so the refusal does not wait
  // for the request to be read.
  EXPECT_EQ(round_trip(bridge.descriptor.port, "POST /mcp HTTP/1.1\r\n"),
            error_response(503, "too_many_connections"));
  EXPECT_LE(thread_count(), threads_before + 32);

  // Once the idle ones reach their deadline (408), a well-formed request goes through.
  for (const int fd : idle) {
    // short_timings sets a 1000 ms request deadline, so each idle connection gets 408 and is
    // closed. The socket's 20 s receive timeout bounds the read.
    EXPECT_EQ(testing::read_all(fd), error_response(408, "timeout"));
    ::close(fd);
  }
  // Slots may stay counted briefly after the clients close, so this polls for up to 2 s before
  // expecting the next request to succeed.
  for (int i = 0; i < 200 && bridge.state.open_connections() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bridge.post("{}"), response(200, R"({"ok":true})"));
}

// Clients at once, each sending one request after another: every request is answered by
// whichever thread took it, while another waits for the next connection.
TEST(McpConnection, ClientsAtOnceAreEachAnswered) {
  RunningBridge bridge;
  answer_at_once(bridge);
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 10;
  // Each element is written only by its own client thread, and all threads are joined before the
  // comparison, so no lock is needed.
  std::vector<int> answered(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&bridge, &answered, c] {
      for (int r = 0; r < kRequestsEach; ++r) {
        // Each post opens a new connection, so 8 × 10 = 80 connections, and each must be answered.
        if (bridge.post("{}") == response(200, R"({"ok":true})")) ++answered[c];
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  EXPECT_EQ(answered, std::vector<int>(kClients, kRequestsEach));
  // The bridge may still count connections just after the clients finish, so this polls for up to
  // 2 s before expecting zero.
  for (int i = 0; i < 200 && bridge.state.open_connections() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bridge.state.open_connections(), 0u);
}

// With no reply handler set, a client holds the bridge mid-header; stop must close it with no
// bytes written and return within 2 s.
TEST(McpConnection, StoppingClosesATricklingClientWithoutAnswer) {
  RunningBridge bridge;
  const int fd = testing::connect_loopback(bridge.descriptor.port);
  // The header line is left open, so the bridge is still reading when stop is called.
  testing::send_text(fd, "POST /mcp HTTP/1.1\r\nX-Partial: ");
  std::this_thread::sleep_for(150ms);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(bridge.state.stop());
  // An empty read means the connection was closed with no response, not with the 408 that the
  // deadline would give.
  EXPECT_EQ(testing::read_all(fd), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ::close(fd);
  EXPECT_EQ(bridge.state.open_connections(), 0u);
  // After stop nothing listens on the port, so connect_loopback returns -1.
  EXPECT_EQ(testing::connect_loopback(bridge.descriptor.port), -1);  // the listener is gone
}

}  // namespace
}  // namespace korvanel::mcp

/*
 * Unit tests for the bridge's HTTP helpers, called directly without sockets: head parsing,
 * Content-Length parsing, the token check, the loopback peer check, response bytes and JSON-RPC
 * ids and errors. Each test is a table of inputs with expected results, checked in a loop that
 * prints the input on failure. `outcome` turns a parse result into one string, so a whole parse
 * can be compared as one value.
 */
#include "korvanel/mcp/mcp_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "korvanel/mcp/mcp_bridge.h"

namespace korvanel::mcp {
namespace {

// Gives "invalid " plus the fault code, or the method and path followed by each header as
// [name=value] in order. The first table case shows that header names come out lower-cased and
// values trimmed.
std::string outcome(std::string_view block) {
  auto parsed = parse_mcp_http_head(block);
  if (auto* invalid = std::get_if<McpHttpInvalid>(&parsed)) return "invalid " + invalid->code;
  const auto& request = std::get<McpHttpRequest>(parsed);
  std::string out = request.method + " " + request.path;
  for (const auto& [name, value] : request.headers)
    out += " [" + name + "=" + value + "]";
  return out;
}

// Tabs and runs of spaces separate words, and words after the version are dropped. A lower-case
// method and a query are kept as they are; the connection test answers 404 for them. A blank line
// inside the block is skipped, and a value is split at its first colon only, so "v:w" keeps its
// colon. Invalid UTF-8 (\xFF) gives invalid_headers, a different code from invalid_header.
TEST(McpHttpHead, ParsesOrNamesTheFault) {
  const struct {
    std::string block;
    std::string expected;
  } cases[] = {
      {"POST /mcp HTTP/1.1\r\nContent-Length: 2\r\nX-Korvanel-MCP-Token:  abc \r\n",
       "POST /mcp [content-length=2] [x-korvanel-mcp-token=abc]"},
      {"POST\t /mcp   HTTP/1.0 extra words", "POST /mcp"},
      {"post /mcp?x=1 HTTP/1.1", "post /mcp?x=1"},
      {"A /b HTTP/1.1\r\n\r\nName:\r\n  Spaced Name  :v:w", "A /b [name=] [spaced name=v:w]"},
      {"", "invalid missing_method"},
      {"\r\n", "invalid missing_method"},
      {"POST", "invalid missing_path"},
      {"POST /mcp", "invalid missing_version"},
      {"POST /mcp HTTP/2", "invalid unsupported_http_version"},
      {"POST /mcp http/1.1", "invalid unsupported_http_version"},
      {"POST /mcp HTTP/1.1\r\nno colon here", "invalid invalid_header"},
      {std::string("POST /mcp HTTP/1.1\r\nX: \xFF"), "invalid invalid_headers"},
      // U+3000 (ideographic space) separates words like a plain space
      {"POST\xE3\x80\x80/mcp HTTP/1.1", "POST /mcp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.block), c.expected) << c.block;
}

// Only decimal digits with an optional leading '+' are accepted: no '-', no spaces and not empty.
// 18446744073709551615 is UINT64_MAX, so it parses, while one more overflows and gives no value.
TEST(McpHttpHead, ContentLength) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"-1", {}},
      {"12abc", {}},
      {"", {}},
      {"+", {}},
      {" 12", {}},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_content_length(c.text), c.expected) << c.text;
}

// The Bearer scheme is case-sensitive and takes exactly one space, and the token must match whole,
// so a 10-character prefix fails. Only the first token header counts, so a later right one does
// not help. A wrong token header still lets a right Bearer header through.
TEST(McpHttpHead, TokenCheck) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string token = "0b6f5a0e-8d2b-4f6e-9a51-3c2d1e0f9a87";
  const struct {
    const char* name;
    Headers headers;
    bool authorized;
  } cases[] = {
      {"no token", {}, false},
      {"token header", {{"x-korvanel-mcp-token", token}}, true},
      {"bearer", {{"authorization", "Bearer " + token}}, true},
      {"lower-case scheme", {{"authorization", "bearer " + token}}, false},
      {"two spaces", {{"authorization", "Bearer  " + token}}, false},
      {"prefix of the token", {{"x-korvanel-mcp-token", token.substr(0, 10)}}, false},
      {"only the first token header counts",
       {{"x-korvanel-mcp-token", "wrong"}, {"x-korvanel-mcp-token", token}},
       false},
      {"a wrong token header, a right bearer",
       {{"x-korvanel-mcp-token", "wrong"}, {"authorization", "Bearer " + token}},
       true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mcp_request_authorized(c.headers, token), c.authorized) << c.name;
}

// Every 127.x.y.z address passes, and ::1 is the only IPv6 address here that does.
TEST(McpHttpHead, OnlyLoopbackPeers) {
  const auto v4 = [](const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return is_loopback_peer(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  };
  const auto v6 = [](const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return is_loopback_peer(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  };
  EXPECT_TRUE(v4("127.0.0.1"));
  EXPECT_TRUE(v4("127.255.3.9"));
  EXPECT_FALSE(v4("128.0.0.1"));
  EXPECT_FALSE(v4("10.0.0.1"));
  EXPECT_FALSE(v4("0.0.0.0"));
  EXPECT_TRUE(v6("::1"));
  EXPECT_FALSE(v6("::ffff:127.0.0.1"));  // mapped IPv4 is not ::1 exactly
  EXPECT_FALSE(v6("fe80::1"));
  EXPECT_FALSE(v6("::"));
  sockaddr_in short_address{};
  short_address.sin_family = AF_INET;
  // A length of 4 is shorter than sockaddr_in, so this is refused even though the family is
  // AF_INET.
  EXPECT_FALSE(is_loopback_peer(reinterpret_cast<const sockaddr*>(&short_address), 4));
  EXPECT_FALSE(is_loopback_peer(nullptr, 0));
}

TEST(McpHttpResponse, ExactBytes) {
  // 21 is the byte length of {"error":"not_found"}: 1 + 7 + 1 + 11 + 1.
  EXPECT_EQ(http_json_response(404, http_error_body("not_found")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
            "21\r\nConnection: close\r\n\r\n{\"error\":\"not_found\"}");
  // A status with no listed reason, such as 418, gets the reason phrase "Error".
  EXPECT_EQ(http_json_response(418, "null").substr(0, 20), "HTTP/1.1 418 Error\r\n");
}

// The id is the request object's id member, written back with its keys sorted. A request with no
// id, an array or a bare number yields null. The error object has code -32000, the given code
// under data.code, the message, and the id echoed with its quote escaped.
TEST(McpJsonRpc, ErrorObjectsAndIds) {
  using daw::json::AnyValue;
  const auto id_of = [](const char* request) {
    return jsonrpc_request_id(*AnyValue::parse(request)).text();
  };
  EXPECT_EQ(id_of(R"({"jsonrpc":"2.0","id":7,"method":"x"})"), "7");
  EXPECT_EQ(id_of(R"({"id":{"b":1,"a":[2]}})"), R"({"a":[2],"b":1})");
  EXPECT_EQ(id_of(R"({"method":"notify"})"), "null");
  EXPECT_EQ(id_of(R"([{"id":1}])"), "null");
  EXPECT_EQ(id_of("3"), "null");
  EXPECT_EQ(
      jsonrpc_error_response(*AnyValue::parse("\"a\\\"b\""), "renderer_timeout",
                             "renderer did not reply")
          .text(),
      R"({"error":{"code":-32000,"data":{"code":"renderer_timeout"},"message":"renderer did not reply"},"id":"a\"b","jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace korvanel::mcp

#pragma once

// The bridge's HTTP/1.1 side: one request per connection, read under fixed bounds (4096-byte
// reads, a 16384-byte header block, a 1 MiB body, 5 s for the whole request), and one JSON
// response with "Connection: close". Nothing here logs a header, a body or the token.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::mcp {

inline constexpr std::size_t kMcpReadChunk = 4096;
inline constexpr std::size_t kMcpMaxHeaderBytes = 16384;
inline constexpr std::uint64_t kMcpMaxBodyBytes = 1'048'576;

struct McpHttpRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;                                          // exactly Content-Length bytes
};

// Why a request was not read: the deadline passed, the request is invalid (a code word such
// as "truncated" or "body_too_large"), or the bridge is stopping (answered with nothing).
struct McpHttpTimeout {};
struct McpHttpInvalid {
  std::string code;
};
struct McpHttpStopped {};
using McpHttpError = std::variant<McpHttpTimeout, McpHttpInvalid, McpHttpStopped>;

// The value of the first header named `name` (lower case), or none.
std::optional<std::string_view> find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

// The header block (without its closing blank line) -> method, path and headers, or the code
// word of what is wrong with it.
std::variant<McpHttpRequest, McpHttpInvalid> parse_mcp_http_head(std::string_view block);

// An unsigned decimal with an optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whether `headers` carry `token`: the first "x-korvanel-mcp-token" equal to it, or else the
// first "authorization" of the form "Bearer <token>". Compared in constant time.
bool mcp_request_authorized(const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view token);

// 127.0.0.0/8 for IPv4, exactly ::1 for IPv6; everything else is refused.
bool is_loopback_peer(const sockaddr* address, socklen_t length);

// "HTTP/1.1 <code> <reason>" with the JSON headers and the body, ready to send.
std::string http_json_response(std::uint16_t status, std::string_view body_json);

// Sends the whole response on a socket (MSG_NOSIGNAL); false when the peer is gone.
bool write_http_json_response(int fd, std::uint16_t status, std::string_view body_json);

// {"error":"<code>"}
std::string http_error_body(std::string_view code);

// Reads one request from a blocking socket whose receive timeout is short (100 ms), testing
// the stop flag before every read and giving up at `deadline`. An "Expect: 100-continue"
// is answered before the body is read.
using McpClock = std::chrono::steady_clock;
std::variant<McpHttpRequest, McpHttpError> read_mcp_http_request(int fd,
                                                                 const std::atomic<bool>& stop,
                                                                 McpClock::time_point deadline);

}  // namespace korvanel::mcp

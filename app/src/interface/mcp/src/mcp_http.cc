/*
 * Reads one HTTP/1.0 or 1.1 request from a socket for the MCP bridge and builds JSON replies.
 * read_mcp_http_request collects bytes until the blank line that ends the head, then hands that
 * head to parse_mcp_http_head. It checks Content-Length against kMcpMaxBodyBytes and reads the
 * body up to that length, testing the stop flag and the deadline before every read. The head
 * parser splits lines on CRLF and words on Unicode white space. It lower-cases header names so
 * find_header can match them exactly. mcp_request_authorized, is_loopback_peer and
 * http_json_response are standalone helpers for the token check, the peer-address check and the
 * response text.
 */
#include "korvanel/mcp/mcp_http.h"

#include <errno.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "daw/core/utf8.h"

namespace korvanel::mcp {
namespace {

// The end of the request head; its size, 4, is skipped to reach the first body byte.
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space as Unicode counts it, for texts already known to be UTF-8: ASCII white space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t unicode_space_length(std::string_view text, std::size_t at) {
  // A read past the end yields 0, which matches no lead or continuation byte, so a sequence cut
  // off at the end of the text counts as no space.
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const unsigned char b0 = byte(0);
  if (is_ascii_space(b0)) return 1;
  // U+0085 and U+00A0 encode as C2 85 and C2 A0.
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
  // E2 80 80 through E2 80 8A cover U+2000..U+200A, and A8, A9 and AF as third byte give U+2028,
  // U+2029 and U+202F.
  if (b0 == 0xE2 && byte(1) == 0x80 &&
      (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) {
    return 3;
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

// Any run of Unicode white space separates words, so tabs or U+00A0 between request-line words act
// like a single space, and leading or trailing space yields no empty word; e.g. "GET  /mcp
// HTTP/1.1" gives three words.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t space = unicode_space_length(line, i); space > 0) {
      i += space;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && unicode_space_length(line, i) == 0)
      ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = unicode_space_length(text, start);
    if (space == 0) break;
    start += space;
  }
  text.remove_prefix(start);
  // Trailing white space: step back over whole characters.
  while (!text.empty()) {
    std::size_t cut = 0;
    // A white-space character is 1 to 3 bytes here, so each length ending at the last byte is
    // tried, and the first whose encoded length matches exactly is cut; e.g. a text ending in E3
    // 80 80 (U+3000) gives 0 at lengths 1 and 2 and is cut at 3.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      if (unicode_space_length(text, text.size() - length) == length) {
        cut = length;
        break;
      }
    }
    if (cut == 0) break;
    text.remove_suffix(cut);
  }
  return text;
}

// Only A to Z change; every other byte, including UTF-8 multibyte sequences, is copied as is.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// CRYPTO_memcmp's running time does not depend on where the bytes differ; the size test comes
// first, so a length mismatch returns false without comparing.
bool same_secret(std::string_view given, std::string_view token) {
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Any status not listed gets the generic phrase "Error".
std::string_view reason_text(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Loops because send may accept fewer bytes than asked; MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE, EINTR retries, and any other error returns false after part of the
// bytes may have gone out.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

enum class ReadStep { got, retry, closed, failed };

// One recv of at most kMcpReadChunk bytes, appended to buffer; zero bytes means the peer closed,
// and EAGAIN, EWOULDBLOCK or EINTR map to retry so the caller can recheck its stop flag and
// deadline.
ReadStep read_some(int fd, std::string& buffer) {
  char chunk[kMcpReadChunk];
  const ::ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
  if (got > 0) {
    buffer.append(chunk, static_cast<std::size_t>(got));
    return ReadStep::got;
  }
  if (got == 0) return ReadStep::closed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadStep::retry;
  return ReadStep::failed;
}

}  // namespace

// Linear search with an exact, case-sensitive match, so the first of repeated headers wins;
// callers pass lower-case names because parse_mcp_http_head lower-cases the keys it stores.
std::optional<std::string_view> find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::variant<McpHttpRequest, McpHttpInvalid> parse_mcp_http_head(std::string_view block) {
  // The whole head is refused before parsing unless it is valid UTF-8, which unicode_space_length
  // expects.
  if (!daw::is_valid_utf8(block)) return McpHttpInvalid{"invalid_headers"};
  McpHttpRequest request;
  bool request_line = true;
  std::size_t start = 0;
  // A last line without CRLF is still read: find gives npos, end clamps to block.size(), and start
  // becomes size + 2, which ends the loop.
  while (start <= block.size()) {
    const std::size_t end = std::min(block.find("\r\n", start), block.size());
    const std::string_view line = block.substr(start, end - start);
    start = end + 2;
    // The first line needs method, path and version in that order; words after the version are
    // ignored.
    if (request_line) {
      request_line = false;
      const std::vector<std::string_view> words = split_words(line);
      if (words.empty()) return McpHttpInvalid{"missing_method"};
      if (words.size() < 2) return McpHttpInvalid{"missing_path"};
      if (words.size() < 3) return McpHttpInvalid{"missing_version"};
      if (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0") {
        return McpHttpInvalid{"unsupported_http_version"};
      }
      request.method = std::string(words[0]);
      request.path = std::string(words[1]);
      continue;
    }
    // Empty lines after the request line are skipped rather than ending the head.
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return McpHttpInvalid{"invalid_header"};
    request.headers.emplace_back(lower_ascii(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

// Accepts one optional leading '+', then decimal digits only, with leading zeros allowed. An empty
// string, spaces or any other character give nullopt. The test before each step refuses anything
// past UINT64_MAX: with result 1844674407370955161 and digit 6, (UINT64_MAX - 6) / 10 is
// 1844674407370955160, which is below the result, so it fails; digit 5 still fits.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

// Either x-korvanel-mcp-token or "Authorization: Bearer <token>" admits the request, and a wrong
// first header does not stop the second being tried; the "Bearer " prefix is case-sensitive with
// exactly one space.
bool mcp_request_authorized(const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view token) {
  if (const auto given = find_header(headers, "x-korvanel-mcp-token");
      given && same_secret(*given, token)) {
    return true;
  }
  constexpr std::string_view kBearer = "Bearer ";
  const auto authorization = find_header(headers, "authorization");
  return authorization && authorization->size() >= kBearer.size() &&
         authorization->substr(0, kBearer.size()) == kBearer &&
         same_secret(authorization->substr(kBearer.size()), token);
}

bool is_loopback_peer(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

// Connection: close tells the client the socket ends after this reply; Content-Length is the
// body's byte count.
std::string http_json_response(std::uint16_t status, std::string_view body_json) {
  std::string out;
  out.reserve(128 + body_json.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_text(status);
  out += "\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body_json.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body_json;
  return out;
}

bool write_http_json_response(int fd, std::uint16_t status, std::string_view body_json) {
  return send_all(fd, http_json_response(status, body_json));
}

// Wraps the code as {"error":"<code>"}; e.g. "unauthorized" gives {"error":"unauthorized"}.
std::string http_error_body(std::string_view code) {
  return "{\"error\":\"" + std::string(code) + "\"}";
}

std::variant<McpHttpRequest, McpHttpError> read_mcp_http_request(int fd,
                                                                 const std::atomic<bool>& stop,
                                                                 McpClock::time_point deadline) {
  using namespace std::chrono_literals;
  std::string buffer;
  std::size_t header_end = std::string::npos;
  // Stop and deadline are tested before every read, so while the peer sends nothing they are
  // noticed within one 10 ms retry sleep.
  while (header_end == std::string::npos) {
    if (stop.load(std::memory_order_acquire)) return McpHttpStopped{};
    if (McpClock::now() >= deadline) return McpHttpTimeout{};
    switch (read_some(fd, buffer)) {
      case ReadStep::retry:
        std::this_thread::sleep_for(10ms);
        continue;
      case ReadStep::closed:
        // "empty" when the peer closed before sending a byte, "truncated" when it closed in the
        // middle of the head.
        return McpHttpInvalid{buffer.empty() ? "empty" : "truncated"};
      case ReadStep::failed:
        return McpHttpInvalid{"read_failed"};
      case ReadStep::got:
        break;
    }
    // Body bytes that arrived in the same reads as the head also count toward this limit.
    if (buffer.size() > kMcpMaxHeaderBytes) return McpHttpInvalid{"headers_too_large"};
    // The whole buffer is searched each time, since CRLFCRLF may straddle two reads.
    if (buffer.size() >= 4) header_end = buffer.find(kHeaderEnd);
  }

  // Only bytes before CRLFCRLF are parsed, so the last header line carries no trailing CRLF.
  auto head = parse_mcp_http_head(std::string_view(buffer).substr(0, header_end));
  if (auto* invalid = std::get_if<McpHttpInvalid>(&head)) return std::move(*invalid);
  McpHttpRequest request = std::move(std::get<McpHttpRequest>(head));

  const auto length_text = find_header(request.headers, "content-length");
  if (!length_text) return McpHttpInvalid{"missing_content_length"};
  const auto length = parse_content_length(*length_text);
  if (!length) return McpHttpInvalid{"invalid_content_length"};
  // Checked before any body is read, so an oversized declared length is refused without reading
  // it.
  if (*length > kMcpMaxBodyBytes) return McpHttpInvalid{"body_too_large"};

  // A client that sent Expect: 100-continue may hold the body until this interim line arrives; a
  // failed send is ignored and the body loop below meets the outcome.
  if (const auto expect = find_header(request.headers, "expect");
      expect && equals_ignoring_ascii_case(*expect, "100-continue")) {
    (void)send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }

  // Bytes that came with the head begin the body, and the head buffer's memory is then released.
  request.body = buffer.substr(header_end + kHeaderEnd.size());
  buffer.clear();
  buffer.shrink_to_fit();
  while (request.body.size() < *length) {
    if (stop.load(std::memory_order_acquire)) return McpHttpStopped{};
    if (McpClock::now() >= deadline) return McpHttpTimeout{};
    switch (read_some(fd, request.body)) {
      case ReadStep::retry:
        std::this_thread::sleep_for(10ms);
        continue;
      case ReadStep::closed:
        return McpHttpInvalid{"truncated_body"};
      case ReadStep::failed:
        return McpHttpInvalid{"read_failed"};
      case ReadStep::got:
        break;
    }
  }
  // Drops bytes read past Content-Length; e.g. 5 declared and 8 received keeps the first 5.
  request.body.resize(static_cast<std::size_t>(*length));
  return request;
}

}  // namespace korvanel::mcp

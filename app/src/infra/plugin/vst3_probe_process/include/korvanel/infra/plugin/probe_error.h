#pragma once

// Why probing one bundle out of process failed. Every kind has a fixed display text opened
// by "[plugin-scan-probe:<kind>] "; the scan uses that text as the bundle's failure reason.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace korvanel::infra::plugin {

class ProbeError {
 public:
  enum class Kind : std::uint8_t {
    Executable,         // the running executable's path is unknown
    Spawn,              // the child could not be started
    Wait,               // asking whether the child ended failed
    Cancelled,          // the scan's cancel flag was seen
    ProcessExit,        // the child ended without exit code 0
    Timeout,            // the child ran past the time limit
    ProtocolMissing,    // no line of standard output holds the marker
    ProtocolMalformed,  // the marker line is no readable envelope
    ProtocolMarker,     // the envelope's marker is another
    ProtocolVersion,    // the envelope's protocol version is another
    ScanError,          // the child's scan failed; its message
  };

  static ProbeError executable(std::string system_text);
  static ProbeError spawn(std::string text);
  static ProbeError wait(std::string system_text);
  static ProbeError cancelled(std::string stderr_text);
  static ProbeError process_exit(std::string status_text, std::string stderr_text);
  static ProbeError timeout(std::chrono::milliseconds limit);
  static ProbeError protocol_missing();
  static ProbeError protocol_malformed(std::string reader_text);
  static ProbeError protocol_marker(std::string received);
  static ProbeError protocol_version(std::uint32_t received);
  static ProbeError scan_error(std::string message);

  Kind kind() const { return kind_; }
  // The text the kind carries: the system's, reader's or scan's text, the received marker,
  // the exit status text.
  const std::string& detail() const { return detail_; }
  // What the child wrote on standard error (its newest bytes); Cancelled and ProcessExit.
  const std::string& stderr_text() const { return stderr_text_; }
  std::uint32_t received_version() const { return received_version_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }

  std::string to_string() const;

  bool operator==(const ProbeError&) const = default;

 private:
  explicit ProbeError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::string stderr_text_;
  std::uint32_t received_version_ = 0;
  std::chrono::milliseconds time_limit_{0};
};

// "; stderr tail: " and the text without white space at its ends, or nothing when that
// leaves nothing.
std::string stderr_tail(std::string_view stderr_text);

// A duration in seconds as people read it: "60", "1.5", "0.25".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace korvanel::infra::plugin

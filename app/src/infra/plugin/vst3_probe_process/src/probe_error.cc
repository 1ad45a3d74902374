/*
 * Builds ProbeError values and renders them as text. Each factory sets the Kind and only the
 * fields that kind uses: detail_, stderr_text_, time_limit_ or received_version_. to_string turns
 * each kind into a bracketed tag and its text. stderr_tail and seconds_text format the pieces
 * to_string appends.
 */
#include "korvanel/infra/plugin/probe_error.h"

#include <utility>

#include "daw/core/utf8.h"
#include "korvanel/infra/plugin/probe_protocol.h"

namespace korvanel::infra::plugin {

ProbeError ProbeError::executable(std::string system_text) {
  return ProbeError(Kind::Executable, std::move(system_text));
}

ProbeError ProbeError::spawn(std::string text) {
  return ProbeError(Kind::Spawn, std::move(text));
}

ProbeError ProbeError::wait(std::string system_text) {
  return ProbeError(Kind::Wait, std::move(system_text));
}

// Cancelled has no detail; only whatever the child wrote to standard error is kept.
ProbeError ProbeError::cancelled(std::string stderr_text) {
  ProbeError error(Kind::Cancelled);
  error.stderr_text_ = std::move(stderr_text);
  return error;
}

// status_text is describe_exit_status output, such as "signal 9".
ProbeError ProbeError::process_exit(std::string status_text, std::string stderr_text) {
  ProbeError error(Kind::ProcessExit, std::move(status_text));
  error.stderr_text_ = std::move(stderr_text);
  return error;
}

// Only the limit is kept; it is rendered in seconds.
ProbeError ProbeError::timeout(std::chrono::milliseconds limit) {
  ProbeError error(Kind::Timeout);
  error.time_limit_ = limit;
  return error;
}

ProbeError ProbeError::protocol_missing() {
  return ProbeError(Kind::ProtocolMissing);
}

ProbeError ProbeError::protocol_malformed(std::string reader_text) {
  return ProbeError(Kind::ProtocolMalformed, std::move(reader_text));
}

ProbeError ProbeError::protocol_marker(std::string received) {
  return ProbeError(Kind::ProtocolMarker, std::move(received));
}

ProbeError ProbeError::protocol_version(std::uint32_t received) {
  ProbeError error(Kind::ProtocolVersion);
  error.received_version_ = received;
  return error;
}

ProbeError ProbeError::scan_error(std::string message) {
  return ProbeError(Kind::ScanError, std::move(message));
}

std::string ProbeError::to_string() const {
  // The switch has a case for every Kind. The empty return below is reached only for a value
  // outside them.
  switch (kind_) {
    case Kind::Executable:
      return "[plugin-scan-probe:executable] " + detail_;
    case Kind::Spawn:
      return "[plugin-scan-probe:spawn] " + detail_;
    case Kind::Wait:
      return "[plugin-scan-probe:wait] " + detail_;
    case Kind::Cancelled:
      // stderr_tail adds nothing when standard error was blank.
      return "[plugin-scan-probe:cancelled] scan cancelled" + stderr_tail(stderr_text_);
    case Kind::ProcessExit:
      return "[plugin-scan-probe:process-exit] probe exited with " + detail_ +
             stderr_tail(stderr_text_);
    case Kind::Timeout:
      return "[plugin-scan-probe:timeout] probe did not finish within " +
             seconds_text(time_limit_) + " s";
    case Kind::ProtocolMissing:
      return "[plugin-scan-probe:protocol-missing] envelope not found";
    case Kind::ProtocolMalformed:
      return "[plugin-scan-probe:protocol-malformed] " + detail_;
    case Kind::ProtocolMarker:
      return "[plugin-scan-probe:protocol-marker] expected " + std::string(kProbeEnvelopeMarker) +
             ", got " + detail_;
    case Kind::ProtocolVersion:
      return "[plugin-scan-probe:protocol-version] expected " +
             std::to_string(kProbeProtocolVersion) + ", got " + std::to_string(received_version_);
    case Kind::ScanError:
      return "[plugin-scan-probe:scan-error] " + detail_;
  }
  return {};
}

std::string stderr_tail(std::string_view stderr_text) {
  // Output of only white space, such as "  \n", adds no tail at all.
  const std::string_view trimmed = daw::trim_unicode_white_space(stderr_text);
  if (trimmed.empty()) return {};
  return "; stderr tail: " + std::string(trimmed);
}

std::string seconds_text(std::chrono::milliseconds duration) {
  // A negative duration is shown as 0.
  const auto count = duration.count() < 0 ? 0 : duration.count();
  std::string text = std::to_string(count / 1000);
  if (const auto millis = count % 1000; millis != 0) {
    // Adding 1000 pads the fraction to three digits: 2050 ms gives "050", trimmed to "05", so
    // "2.05"; 1500 gives "1.5"; 30000 gives "30". Because millis is nonzero, trimming never
    // empties the string.
    std::string fraction = std::to_string(1000 + millis).substr(1);
    while (fraction.back() == '0')
      fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace korvanel::infra::plugin

#pragma once

// The probe child's command line and its reply.
//
// A probe child is the probe program (or another of our programs that checks for the probe
// mode first in main) started as
//   <exe> --korvanel-plugin-scan-probe-v1 scan-bundle <bundle path>
//   <exe> --korvanel-plugin-scan-probe-v1 discover-bundles <discovery request JSON>
// "scan-bundle" answers with one envelope line on standard output (compact JSON):
//   {"marker":"korvanel-plugin-scan-probe","protocolVersion":1,
//    "outcome":{"status":"success","plugins":[...]}}      or
//    "outcome":{"status":"error","message":"audio io error: ..."}
// Plug-in code loaded by the child may print anything around it; the parent takes the first
// line that holds the marker. A known limit of that rule: plug-in code that prints a whole
// envelope of its own before ours decides the answer. "discover-bundles" answers with the
// discovery reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/infra/plugin/probe_error.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kProbeModeFlag = "--korvanel-plugin-scan-probe-v1";
inline constexpr std::string_view kScanBundleMode = "scan-bundle";
inline constexpr std::string_view kDiscoverBundlesMode = "discover-bundles";
inline constexpr std::string_view kProbeEnvelopeMarker = "korvanel-plugin-scan-probe";
inline constexpr std::uint32_t kProbeProtocolVersion = 1;

// Exit codes of a probe child.
inline constexpr int kProbeExitOk = 0;
inline constexpr int kProbeExitUsage = 64;
inline constexpr int kProbeExitEncodeFailed = 70;
inline constexpr int kProbeExitWriteFailed = 74;

struct ProbeSuccess {
  std::vector<daw::plugin::PluginInfo> plugins;
  bool operator==(const ProbeSuccess&) const = default;
};

constexpr auto json_record(ProbeSuccess*) {
  return daw::json::record<ProbeSuccess>("ProbeSuccess",
                                         daw::json::field("plugins", &ProbeSuccess::plugins));
}

struct ProbeFailure {
  // The scan error's display text.
  std::string message;
  bool operator==(const ProbeFailure&) const = default;
};

constexpr auto json_record(ProbeFailure*) {
  return daw::json::record<ProbeFailure>("ProbeFailure",
                                         daw::json::field("message", &ProbeFailure::message));
}

using ProbeOutcome = std::variant<ProbeSuccess, ProbeFailure>;

constexpr auto json_tagged(ProbeOutcome*) {
  return daw::json::tagged<ProbeOutcome>("ProbeOutcome", "status", {"success", "error"})
      .names_only();
}

struct ProbeEnvelope {
  std::string marker{kProbeEnvelopeMarker};
  std::uint32_t protocol_version = kProbeProtocolVersion;
  ProbeOutcome outcome;
  bool operator==(const ProbeEnvelope&) const = default;
};

constexpr auto json_record(ProbeEnvelope*) {
  using daw::json::field;
  return daw::json::record<ProbeEnvelope>(
      "ProbeEnvelope", field("marker", &ProbeEnvelope::marker),
      field("protocolVersion", &ProbeEnvelope::protocol_version),
      field("outcome", &ProbeEnvelope::outcome));
}

// The compact envelope text, without line ends; fails when a text in it is not valid UTF-8.
daw::Result<std::string> encode_probe_envelope(const ProbeEnvelope& envelope);

// The parent's reading of a "scan-bundle" child's standard output: the first line holding
// the marker, read as an envelope and judged (marker, version, outcome).
daw::Expected<std::vector<daw::plugin::PluginInfo>, ProbeError> parse_probe_reply(
    std::string_view stdout_bytes);

}  // namespace korvanel::infra::plugin

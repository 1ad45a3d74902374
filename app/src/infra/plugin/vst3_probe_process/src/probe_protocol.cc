/*
 * Encodes the probe child's envelope and reads the parent's copy back. encode_probe_envelope
 * refuses a success whose bundle paths are not valid UTF-8, then writes compact JSON on one line.
 * parse_probe_reply repairs stdout to valid UTF-8 and finds the first line carrying the marker,
 * ignoring anything a plug-in printed. It then reads that line as JSON and checks the marker field
 * and protocol version. A failure outcome becomes scan_error; a success yields the plugin list.
 */
#include "korvanel/infra/plugin/probe_protocol.h"

#include "daw/core/json/io.h"
#include "daw/core/utf8.h"

namespace korvanel::infra::plugin {

daw::Result<std::string> encode_probe_envelope(const ProbeEnvelope& envelope) {
  // The writer would repair such a path into one that names nothing; the parent must not
  // cache that.
  if (const auto* success = std::get_if<ProbeSuccess>(&envelope.outcome)) {
    for (const daw::plugin::PluginInfo& plugin : success->plugins) {
      // std::get throws std::bad_variant_access if an identifier is not a VST3 one.
      const auto& identifier = std::get<daw::plugin::Vst3PluginIdentifier>(plugin.identifier);
      if (!daw::is_valid_utf8(identifier.path)) {
        return daw::fail("path contains invalid UTF-8 characters");
      }
    }
  }
  return daw::json::to_compact(envelope);
}

namespace {

// The first line holding the marker, without its line feed and a carriage return before it.
std::optional<std::string_view> marker_line(std::string_view text) {
  // "noise\n{...marker...}\r\n" gives the second line without "\r". Only the first line with the
  // marker counts, even if a later one holds the envelope.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no line feed keeps its "\r"; the trim in parse_probe_reply removes it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(kProbeEnvelopeMarker) != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

daw::Expected<std::vector<daw::plugin::PluginInfo>, ProbeError> parse_probe_reply(
    std::string_view stdout_bytes) {
  const std::string text = daw::make_valid_utf8(stdout_bytes);
  const std::optional<std::string_view> line = marker_line(text);
  if (!line) return daw::Unexpected(ProbeError::protocol_missing());
  auto envelope = daw::json::read_text<ProbeEnvelope>(daw::trim_unicode_white_space(*line));
  if (!envelope) return daw::Unexpected(ProbeError::protocol_malformed(envelope.error()));
  // The marker text appearing somewhere in the line does not mean the marker field holds it, so
  // the field is checked too.
  if (envelope->marker != kProbeEnvelopeMarker) {
    return daw::Unexpected(ProbeError::protocol_marker(std::move(envelope->marker)));
  }
  if (envelope->protocol_version != kProbeProtocolVersion) {
    return daw::Unexpected(ProbeError::protocol_version(envelope->protocol_version));
  }
  if (auto* failure = std::get_if<ProbeFailure>(&envelope->outcome)) {
    return daw::Unexpected(ProbeError::scan_error(std::move(failure->message)));
  }
  return std::move(std::get<ProbeSuccess>(envelope->outcome).plugins);
}

}  // namespace korvanel::infra::plugin

/*
 * Reads the string name of an enum variant from JSON text and returns its index in a fixed name
 * list. There is one list each for plug-in format, discovery status, probe status and tempo
 * analysis status. The caller's position moves past the value only on success. Every error carries
 * the text position of the value's first non-blank byte.
 */
#include "daw/plugin_api/plugin_variant_names.h"

#include <array>
#include <span>
#include <string>

#include "daw/core/json/read_error.h"
#include "daw/core/json/value.h"

namespace daw::plugin {
namespace {

using daw::json::Document;
using daw::json::with_text_position;

constexpr std::array<std::string_view, 1> kPluginFormats = {"vst3"};
constexpr std::array<std::string_view, 2> kDiscoveryStatuses = {"success", "failure"};
constexpr std::array<std::string_view, 2> kProbeStatuses = {"success", "error"};
constexpr std::array<std::string_view, 2> kTempoAnalysisStatuses = {"ok", "tooShort"};

// Containers are named without reading them, as a streaming reader refuses them at their
// first byte; any other value is parsed, so a malformed one gets the JSON reader's own text.
Result<std::size_t> read_variant_name(std::string_view text, std::size_t& position,
                                      std::span<const std::string_view> names) {
  // Blanks are skipped only to find where the value starts, for the container check and for error
  // positions; parsing itself begins at the caller's position.
  std::size_t start = position;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
    ++start;
  if (start < text.size() && (text[start] == '[' || text[start] == '{')) {
    const char* found = text[start] == '[' ? "sequence" : "map";
    return fail(
        with_text_position(daw::json::invalid_type(found, "variant identifier"), text, start));
  }
  std::size_t end = position;
  auto value = Document::parse_value_at(text, end);
  if (!value) return fail(std::move(value).error());
  const daw::json::Value& name = value->root();
  // Null, numbers and booleans parse fine but are refused here because they are not strings.
  if (!name.is_string()) {
    return fail(
        with_text_position(daw::json::invalid_type(name, "variant identifier"), text, start));
  }
  // Matching is byte for byte, so in the probe statuses "error" gives index 1, while "Error" or
  // "error " is an unknown variant.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name.as_string()) {
      position = end;
      return i;
    }
  }
  return fail(with_text_position(daw::json::unknown_variant(name.as_string(), names), text, start));
}

}  // namespace

Result<std::size_t> deserialize_plugin_format(std::string_view text, std::size_t& position) {
  return read_variant_name(text, position, kPluginFormats);
}

Result<std::size_t> deserialize_discovery_status(std::string_view text, std::size_t& position) {
  return read_variant_name(text, position, kDiscoveryStatuses);
}

Result<std::size_t> deserialize_probe_status(std::string_view text, std::size_t& position) {
  return read_variant_name(text, position, kProbeStatuses);
}

Result<std::size_t> deserialize_tempo_analysis_status(std::string_view text,
                                                      std::size_t& position) {
  return read_variant_name(text, position, kTempoAnalysisStatuses);
}

}  // namespace daw::plugin

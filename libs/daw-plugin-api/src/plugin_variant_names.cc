#include "daw/plugin_api/plugin_variant_names.h"

#include <algorithm>
#include <array>
#include <charconv>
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

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string error_at(std::string message, std::string_view text, std::size_t offset) {
  return with_text_position(std::move(message), text, offset);
}

// Errors at the end of the input point at its last byte, as the JSON reader's do.
std::string error_at_end(std::string message, std::string_view text) {
  return error_at(std::move(message), text, text.empty() ? 0 : text.size() - 1);
}

// Parses text[start, end) on its own, moving a syntax error's position back into `text`.
Result<Document> parse_piece(std::string_view text, std::size_t start, std::size_t end) {
  auto document = Document::parse(text.substr(start, end - start));
  if (document) return document;
  std::string message = std::move(document).error();
  const std::size_t suffix = message.rfind(" at line 1 column ");
  std::size_t offset = start;
  if (suffix != std::string::npos) {
    std::size_t column = 0;
    const char* digits = message.data() + suffix + 18;
    const auto [ignored, error] = std::from_chars(digits, message.data() + message.size(), column);
    if (error == std::errc() && column > 0) offset = start + column - 1;
    message.resize(suffix);
  }
  return fail(error_at(std::move(message), text, offset));
}

// The extent of the number at `start`; the JSON reader judges its form.
std::size_t number_end(std::string_view text, std::size_t i) {
  auto digits = [&] {
    while (i < text.size() && is_digit(text[i]))
      ++i;
  };
  if (text[i] == '-') ++i;
  digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    digits();
  }
  return i;
}

// Just past the closing quote of the string at `start`, or the end of the input.
std::size_t string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The extent of the scalar at `start` that the JSON reader is to judge: a number, the length
// of the literal its first letter names, or the one byte that starts no value.
std::size_t scalar_end(std::string_view text, std::size_t start) {
  const char c = text[start];
  if (c == '-' || is_digit(c)) return number_end(text, start);
  const std::size_t length = c == 'f' ? 5 : (c == 't' || c == 'n') ? 4 : 1;
  return std::min(text.size(), start + length);
}

// What stands at `start` when it is not a string, for the invalid-type text.
Result<std::string> describe_other(std::string_view text, std::size_t start) {
  const char c = text[start];
  if (c == '[') return std::string("sequence");
  if (c == '{') return std::string("map");
  auto scalar = parse_piece(text, start, scalar_end(text, start));
  if (!scalar) return fail(std::move(scalar).error());
  return daw::json::describe_value(scalar->root());
}

Result<std::size_t> read_variant_name(std::string_view text, std::size_t& position,
                                      std::span<const std::string_view> names) {
  std::size_t start = position;
  while (start < text.size() && is_json_space(text[start]))
    ++start;
  if (start >= text.size()) return fail(error_at_end("EOF while parsing a value", text));

  if (text[start] != '"') {
    auto found = describe_other(text, start);
    if (!found) return fail(std::move(found).error());
    return fail(error_at(daw::json::invalid_type(*found, "variant identifier"), text, start));
  }
  const std::size_t end = string_end(text, start);
  auto string = parse_piece(text, start, end);
  if (!string) return fail(std::move(string).error());
  const std::string_view name = string->root().as_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      position = end;
      return i;
    }
  }
  return fail(error_at(daw::json::unknown_variant(name, names), text, start));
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

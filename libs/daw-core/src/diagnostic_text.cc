#include "daw/core/diagnostic_text.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "daw/core/utf8.h"

namespace daw {
namespace {

// Characters that would be invisible or would move the text around in a log line.
bool is_hidden_code_point(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1 controls
  if (c == 0xAD || c == 0x34F || c == 0x61C || c == 0x180E || c == 0xFEFF) return true;
  if (c >= 0x200B && c <= 0x200F) return true;  // zero widths, direction marks
  if (c >= 0x2028 && c <= 0x202E) return true;  // line/paragraph separators, embeddings
  if (c >= 0x2060 && c <= 0x206F) return true;  // word joiner, invisible operators, isolates
  return false;
}

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p != end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      append_hex_escape(out, "\\x%02x", *p);
      ++p;
      continue;
    }
    const char32_t c = utf8_decode(p, length);
    // The named escapes are tested first, so newline, tab or NUL never reach the hidden-character
    // check, which would also match them.
    switch (c) {
      case U'"':
        out += quoted ? "\\\"" : "\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_hidden_code_point(c)) {
          append_hex_escape(out, "\\u{%x}", static_cast<unsigned>(c));
        } else {
          out.append(reinterpret_cast<const char*>(p), length);
        }
    }
    p += length;
  }
}

}  // namespace

std::string quote_diagnostic_text(std::string_view text) {
  std::string out;
  // This is only a lower bound, because escapes make the text longer.
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
  return out;
}

std::string escape_diagnostic_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace daw

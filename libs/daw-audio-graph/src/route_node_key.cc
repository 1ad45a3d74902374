#include "daw/audio_graph/route_node_key.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "daw/core/utf8.h"

namespace daw::audio_graph {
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

char32_t decode_code_point(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3:
      return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    default:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
             (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
  }
}

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

RenderNodeKind clone_route_node_key(const RenderNodeKind& key) {
  return key;
}

bool route_node_key_eq(const RenderNodeKind& a, const RenderNodeKind& b) {
  return a == b;
}

std::string_view route_node_kind_name(RenderNodeKind::Kind kind) {
  switch (kind) {
    case RenderNodeKind::Kind::Track:
      return "Track";
    case RenderNodeKind::Kind::Folder:
      return "Folder";
    case RenderNodeKind::Kind::Return:
      return "Return";
    case RenderNodeKind::Kind::Master:
      return "Master";
    case RenderNodeKind::Kind::HardwareOutput:
      return "HardwareOutput";
    case RenderNodeKind::Kind::HardwareInput:
      return "HardwareInput";
  }
  return "Unknown";
}

std::string quote_diagnostic_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p != end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      append_hex_escape(out, "\\x%02x", *p);
      ++p;
      continue;
    }
    const char32_t c = decode_code_point(p, length);
    switch (c) {
      case U'"':
        out += "\\\"";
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
  out.push_back('"');
  return out;
}

std::string route_node_key_diagnostic(const RenderNodeKind& key) {
  std::string out(route_node_kind_name(key.kind()));
  switch (key.kind()) {
    case RenderNodeKind::Kind::Master:
      return out;
    case RenderNodeKind::Kind::HardwareOutput:
      return out + "(OutputPortId(" + quote_diagnostic_text(key.id()) + "))";
    case RenderNodeKind::Kind::HardwareInput:
      return out + "(InputPortId(" + quote_diagnostic_text(key.id()) + "))";
    default:
      return out + "(" + quote_diagnostic_text(key.id()) + ")";
  }
}

}  // namespace daw::audio_graph

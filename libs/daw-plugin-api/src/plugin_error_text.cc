#include "daw/plugin_api/plugin_error_text.h"

namespace daw::plugin {

std::string plugin_error_debug_text(const PluginError& error) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "PluginError { kind: ";
  text += plugin_error_kind_name(error.kind);
  text += ", message: \"";
  for (const char c : error.message) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\0':
        text += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          text += "\\u{";
          if (byte >= 0x10) text += kHex[byte >> 4];
          text += kHex[byte & 0x0f];
          text += '}';
        } else {
          text += c;
        }
    }
  }
  text += "\" }";
  return text;
}

}  // namespace daw::plugin

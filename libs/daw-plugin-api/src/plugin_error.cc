/*
 * Turns a plug-in error into text in three ways: a fixed name for each kind, a short "Kind:
 * message" form, and a debug form that quotes the message with escapes so that control bytes stay
 * visible.
 */
#include "daw/plugin_api/plugin_error.h"

namespace daw::plugin {

std::string_view plugin_error_kind_name(PluginErrorKind kind) {
  switch (kind) {
    case PluginErrorKind::NotFound:
      return "NotFound";
    case PluginErrorKind::Unsupported:
      return "Unsupported";
    case PluginErrorKind::InvalidIdentifier:
      return "InvalidIdentifier";
    case PluginErrorKind::ScanFailed:
      return "ScanFailed";
    case PluginErrorKind::FactoryFailed:
      return "FactoryFailed";
    case PluginErrorKind::ClassIdMismatch:
      return "ClassIdMismatch";
    case PluginErrorKind::InstantiateFailed:
      return "InstantiateFailed";
    case PluginErrorKind::ActivateFailed:
      return "ActivateFailed";
    case PluginErrorKind::DeactivateFailed:
      return "DeactivateFailed";
    case PluginErrorKind::StateFailed:
      return "StateFailed";
    case PluginErrorKind::ViewFailed:
      return "ViewFailed";
    case PluginErrorKind::DestroyFailed:
      return "DestroyFailed";
    case PluginErrorKind::Io:
      return "Io";
    case PluginErrorKind::Other:
      return "Other";
  }
  // Reached only for a value outside the listed kinds, such as an integer cast to the enum; that
  // value gets the same name as Other.
  return "Other";
}

// For kind Io and message "disk full" this gives "Io: disk full"; the message is copied without
// escapes.
std::string PluginError::to_string() const {
  std::string text(plugin_error_kind_name(kind));
  text += ": ";
  text += message;
  return text;
}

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

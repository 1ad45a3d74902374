#include "daw/plugin_api/plugin_error_text.h"

namespace daw::plugin {

std::string plugin_error_debug_text(const PluginError& error) {
  std::string text = "PluginError { kind: ";
  text += plugin_error_kind_name(error.kind);
  text += ", message: \"";
  for (const char c : error.message) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\" }";
  return text;
}

}  // namespace daw::plugin

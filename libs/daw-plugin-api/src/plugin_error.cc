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
  return "Other";
}

std::string PluginError::to_string() const {
  std::string text(plugin_error_kind_name(kind));
  text += ": ";
  text += message;
  return text;
}

}  // namespace daw::plugin

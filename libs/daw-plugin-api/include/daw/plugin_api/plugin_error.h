#pragma once

// The error every fallible plug-in operation returns: a kind and a message.

#include <cstdint>
#include <string>
#include <string_view>

namespace daw::plugin {

enum class PluginErrorKind : std::uint8_t {
  NotFound,
  Unsupported,
  InvalidIdentifier,
  ScanFailed,
  FactoryFailed,
  ClassIdMismatch,
  InstantiateFailed,
  ActivateFailed,
  DeactivateFailed,
  StateFailed,
  ViewFailed,
  DestroyFailed,
  Io,
  Other,
};

// The variant name, "StateFailed"; also the kind's debug form.
std::string_view plugin_error_kind_name(PluginErrorKind kind);

struct PluginError {
  std::string message;
  PluginErrorKind kind = PluginErrorKind::Other;

  // "StateFailed: <message>".
  std::string to_string() const;

  bool operator==(const PluginError&) const = default;
};

}  // namespace daw::plugin

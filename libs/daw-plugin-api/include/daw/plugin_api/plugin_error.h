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

// The form a plug-in error takes inside error texts (the offline renders' refusals):
//   PluginError { kind: StateFailed, message: "<message>" }
// Inside the quotes a double quote and a backslash get a backslash before them, and control
// characters are written as escapes: \n, \r, \t, \0, others as \u{1b}.
std::string plugin_error_debug_text(const PluginError& error);

}  // namespace daw::plugin

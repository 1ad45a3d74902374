#pragma once

// The texts with which the dispatcher and the invocation frame answer the page. The
// argument texts themselves ("invalid args ...") come from daw/core/json/command_arguments.h.

#include <string>
#include <string_view>

namespace korvanel::interface::dispatch {

// A command name that is not in the table; the shell answers with it.
std::string command_not_found_text(std::string_view command);
// A command in the table whose body is not built yet.
std::string command_not_available_text(std::string_view command);
// A managed state parameter whose object is not registered.
std::string state_not_managed_text(std::string_view command, std::string_view key);
// A command body that ended with an exception.
std::string command_panicked_text(std::string_view command, std::string_view description);

// Failure texts of the shared completion jobs, each followed by the runtime's description.
inline constexpr std::string_view kEngineCommandJobFailure =
    "engine command completion task failed: ";
inline constexpr std::string_view kWriteLockApplyJobFailure =
    "automation write-lock apply task failed: ";
inline constexpr std::string_view kPluginStateJobFailure = "plugin state task failed: ";
inline constexpr std::string_view kMirrorRuntimeJobFailure =
    "mirror runtime completion task failed: ";
inline constexpr std::string_view kClipShapeJobFailure = "audio clip shape task failed: ";
inline constexpr std::string_view kClipPlacementJobFailure = "audio clip placement task failed: ";

}  // namespace korvanel::interface::dispatch

#pragma once

// The page's two preferences commands, both synchronous:
//   preferences_save {json: string} -> null
//   preferences_load {}             -> the stored text as a JSON string, or null before the
//                                      first save

#include "korvanel/bootstrap/preferences_store.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::bootstrap {

inline constexpr auto kPreferencesSave = interface::dispatch::sync_command(
    "preferences_save", &preferences_save_body, interface::dispatch::arg<std::string>("json"),
    interface::dispatch::app());
inline constexpr auto kPreferencesLoad = interface::dispatch::sync_command(
    "preferences_load", &preferences_load_body, interface::dispatch::app());

}  // namespace korvanel::bootstrap

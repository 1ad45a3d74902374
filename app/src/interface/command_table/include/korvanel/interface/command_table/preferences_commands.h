#pragma once

// The page's two preferences commands over the preferences store, both synchronous:
//   preferences_save {json: string} -> null
//   preferences_load {}             -> the stored text as a JSON string, or null before the
//                                      first save

#include <string>

#include "korvanel/interface/dispatch/command.h"
#include "korvanel/platform/preferences_store.h"

namespace korvanel::interface::command_table {

inline constexpr auto kPreferencesSave = dispatch::sync_command(
    "preferences_save", &platform::preferences_save_body, dispatch::arg<std::string>("json"),
    dispatch::app());
inline constexpr auto kPreferencesLoad = dispatch::sync_command(
    "preferences_load", &platform::preferences_load_body, dispatch::app());

}  // namespace korvanel::interface::command_table

#pragma once

// The page's two menu commands, both synchronous; each reaches MenuState through the
// application handle and rebuilds the menu on the main thread:
//   set_recent_projects      {items: [RecentItem]} -> null
//   set_native_menu_language {language: string}    -> null
// A failed rebuild answers with the renderer's error text (the values stay stored).

#include <string>
#include <vector>

#include "korvanel/interface/menu/menu_state.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::menu {

// Before the menu is installed there is no MenuState to reach.
inline constexpr std::string_view kMenuNotInstalled = "the native menu is not installed";

daw::Status set_recent_projects_body(std::vector<RecentItem> items,
                                     interface::dispatch::AppHandle& app);
daw::Status set_native_menu_language_body(std::string language,
                                          interface::dispatch::AppHandle& app);

inline constexpr auto kSetRecentProjects = interface::dispatch::sync_command(
    "set_recent_projects", &set_recent_projects_body,
    interface::dispatch::arg<std::vector<RecentItem>>("items"), interface::dispatch::app());
inline constexpr auto kSetNativeMenuLanguage = interface::dispatch::sync_command(
    "set_native_menu_language", &set_native_menu_language_body,
    interface::dispatch::arg<std::string>("language"), interface::dispatch::app());

}  // namespace korvanel::interface::menu

#pragma once

// The page's preferences: one text that the page owns, kept byte for byte in
// "preferences.json" in the application data folder. The native side never parses it. The
// store keeps nothing in memory: every save writes the file anew, every load reads it.
//
// Texts: "resolve app data dir: {resolver's text}", those of write_json_file_atomic
// (atomic_file.h), and "read {path}: {error}" (a file that is not UTF-8 included).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/platform/app_base_folders.h"

namespace korvanel::platform {

inline constexpr std::string_view kPreferencesFileName = "preferences.json";

// The data folder joined with "preferences.json"; creates nothing.
daw::Result<std::filesystem::path> preferences_path(const AppBaseFolders& app);

// The file's text, or none when there is no file.
daw::Result<std::optional<std::string>> read_preferences_file(const std::filesystem::path& path);

// Saves may come from any thread; they are serialised, since they share the temporary file.
daw::Status preferences_save_body(std::string json, const AppBaseFolders& app);
daw::Result<std::optional<std::string>> preferences_load_body(const AppBaseFolders& app);

}  // namespace korvanel::platform

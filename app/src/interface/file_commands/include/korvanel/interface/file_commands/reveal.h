#pragma once

// Showing a file in the desktop's file manager: the FreeDesktop FileManager1 D-Bus service
// selects it (ShowItems with the file's URI); without that service the containing folder is
// opened by GIO's default handler for folders. No shell and no command line: the path only
// ever travels as a file:// URI.
//
// The two desktop calls are a seam (RevealBackend) so that their arguments can be checked;
// the default backend talks to the session bus and GIO.

#include <functional>
#include <string>
#include <string_view>

#include "daw/core/expected.h"

namespace korvanel::interface::file_commands {

inline constexpr std::string_view kFileManagerBusName = "org.freedesktop.FileManager1";
inline constexpr std::string_view kFileManagerObjectPath = "/org/freedesktop/FileManager1";
inline constexpr std::string_view kFileManagerInterface = "org.freedesktop.FileManager1";

struct RevealUris {
  std::string item;    // the file's URI
  std::string folder;  // the URI of the folder that holds it
};

// "path must be absolute: {path}" for a relative path.
daw::Result<RevealUris> reveal_uris(std::string_view path);

struct RevealBackend {
  // ShowItems([uri], ""); fails when no file manager answers.
  std::function<daw::Status(const std::string& uri)> show_items;
  // Opens the URI with the desktop's default handler.
  std::function<daw::Status(const std::string& uri)> open_default;
};

// The session bus and GIO.
const RevealBackend& desktop_reveal_backend();

daw::Status reveal_path(std::string_view path, const RevealBackend& backend);

daw::Status reveal_in_finder_body(std::string path);

}  // namespace korvanel::interface::file_commands

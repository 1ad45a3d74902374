#pragma once

// The application context: what the shell needs to bring the application up and what is
// fixed when the program is built (configuration with its one window, the page's files, the
// window icon, the package metadata, the page's permissions). generate_context only
// assembles constants: it reads no file, no setting and no network.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/bootstrap/embedded_assets.h"
#include "korvanel/bootstrap/page_permissions.h"

namespace korvanel::bootstrap {

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};
// "MAJOR.MINOR.PATCH" with decimal numbers; stops the program for anything else (only
// constants are parsed).
SemanticVersion parse_version(std::string_view text);

struct UrlParts {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  bool operator==(const UrlParts&) const = default;
};
// "scheme://host:port/path"; stops the program for anything else (only constants are parsed).
UrlParts parse_url(std::string_view text);

struct WindowSettings {
  std::string label;
  std::string page;  // the asset the window opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool created_at_start = true;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool centered = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool drag_and_drop = true;
  // Overlay title bar and hidden title text belong to another desktop; here they change
  // nothing and are kept only so the settings read as the configuration states them.
  bool overlay_title_bar = true;
  bool hidden_title = true;
  bool operator==(const WindowSettings&) const = default;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  UrlParts dev_server;        // the page's address while the front end is developed
  std::string frontend_dist;  // relative to the configuration's folder
  std::vector<std::string> bundle_icons;
  bool operator==(const AppConfiguration&) const = default;
};

struct PackageMetadata {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
  bool operator==(const PackageMetadata&) const = default;
};

inline constexpr int kWindowIconSize = 32;
// RGBA, four bytes per pixel.
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;
const WindowIcon& default_window_icon();

struct ApplicationContext {
  AppConfiguration config;
  EmbeddedAssetSet assets;
  std::span<const std::uint8_t> window_icon;
  PackageMetadata package;
  // Which of the shell's own operations the page may invoke.
  PagePermissionChecker permissions;

  const WindowSettings& main_window() const { return config.windows.front(); }
  bool operator==(const ApplicationContext& other) const;
};

inline constexpr std::string_view kMainWindowLabel = "main";

ApplicationContext generate_context(EmbeddedAssetSet assets);
// The body of the context-creation thread.
ApplicationContext context_thread_body(EmbeddedAssetSet assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be started, or a build that fails on it, writes one line to stderr and ends
// the process with status 101.
ApplicationContext build_context_on_own_thread(EmbeddedAssetSet assets);

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

}  // namespace korvanel::bootstrap

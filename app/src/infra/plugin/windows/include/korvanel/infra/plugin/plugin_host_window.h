#pragma once

// The native host inside a plug-in editor window: a header strip (caption, learn and clear
// buttons) across the top and below it a container that owns its own X11 window, the parent
// of the plug-in's view. One host per plug-in instance id, in a process-wide table.
//
// Main thread only (the thread running the GTK loop). No table lock is held across a GTK
// call: a click runs the action handler on the same thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvanel/infra/plugin/header_layout.h"

typedef struct _GtkWindow GtkWindow;

namespace korvanel::infra::plugin {

// Receives every click on a header button; set by the window registry.
using HeaderActionHandler = std::function<void(const std::string& instance_id, HeaderAction)>;
void set_header_action_handler(HeaderActionHandler handler);

// Builds the host as the content of `parent` (which must be empty) with the scale fixed for
// the host's life (at least 1). Does nothing when the id already has a host, the parent is
// null or already holds content. Captions stay empty until a header state arrives; strip
// and container have no width until the first relayout.
void create_plugin_host(GtkWindow* parent, std::string_view instance_id, double scale);

// Places strip, container and controls for a client area of width × height (header_layout).
void relayout_plugin_host(std::string_view instance_id, std::int32_t width, std::int32_t height);

void set_plugin_header_state(std::string_view instance_id, const PluginHeaderState& state);

// Removes the host (its controls and container with it); a later click raises nothing.
void destroy_plugin_host(std::string_view instance_id);

// The container's X11 window id, what a view attaches to; none without a host.
std::optional<std::uint64_t> plugin_host_container(std::string_view instance_id);

// What the strip shows now, for diagnostics and tests.
struct PluginHeaderShown {
  std::string label;
  std::string learn;
  std::string clear;
  bool clear_enabled = false;
  double scale = 1.0;
  bool operator==(const PluginHeaderShown&) const = default;
};
std::optional<PluginHeaderShown> plugin_header_shown(std::string_view instance_id);

}  // namespace korvanel::infra::plugin

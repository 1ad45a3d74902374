#pragma once

// Inline editors: a frameless window owned by the main window, laid exactly over a rectangle
// of the page (logical units of the main window's client area). The geometry is pure
// functions of the rectangle, the main window's scale and the view's size, so fractional
// scales are checked without a display; the attach and detach themselves are members of
// PluginWindowRegistry.

#include <cstdint>
#include <optional>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/expected.h"
#include "korvanel/infra/plugin/editor_window_shell.h"
#include "korvanel/infra/plugin/plugin_view_steps.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"

namespace korvanel::infra::plugin {

inline constexpr double kMinInlineExtent = 24.0;

// Screen position and size in logical units, and the scale used (at least 1).
struct ResolvedInlineRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1.0;
  bool operator==(const ResolvedInlineRect&) const = default;
};

// `main_scale` none: the shell could not tell (1 is used). `inner_position` is the main
// window's client area on the screen, physical pixels, or the shell's error.
daw::Expected<ResolvedInlineRect, daw::AudioEngineError> resolve_inline_rect(
    const PluginWindowRegistry::InlineRect& rect, std::optional<double> main_scale,
    const daw::Result<WindowPoint>& inner_position);

// Where the inline window goes (logical) and the size the view is given (physical). A view
// that can resize, or reports no size, fills the rectangle; a fixed one keeps its size and
// sits in the rectangle's middle, in a window no larger than the rectangle.
struct InlineGeometry {
  double x = 0;
  double y = 0;
  double window_width = 0;
  double window_height = 0;
  std::uint32_t view_width = 0;
  std::uint32_t view_height = 0;
  bool operator==(const InlineGeometry&) const = default;
};
InlineGeometry inline_geometry(const ResolvedInlineRect& placed, const ViewQuery& view);

// Asks the shell for the main window's scale and position, then resolves.
daw::Expected<ResolvedInlineRect, daw::AudioEngineError> resolve_inline_rect(
    EditorWindowShell& windows, const PluginWindowRegistry::InlineRect& rect);

// Moves and sizes the inline window `label` over the rectangle and resizes its view.
WindowStatus place_inline_view(const PluginWindowApp& app, const std::string& label,
                               std::shared_ptr<PluginViewHandle> view,
                               const PluginWindowRegistry::InlineRect& rect);

}  // namespace korvanel::infra::plugin

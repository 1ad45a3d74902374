#pragma once

// The header strip above a plug-in editor: what it shows and where each part sits. Pure
// functions of the window's client size and the scale the host was created with, so every
// scale (fractional ones too) is checked without a window.

#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/json/record.h"

namespace korvanel::infra::plugin {

enum class HeaderAction : std::uint8_t { learn = 0, clear = 1 };

// "learn" and "clear", as the page's header action event carries them.
std::string_view header_action_text(HeaderAction action);

struct PluginHeaderState {
  std::string title;
  std::string learnTitle;
  std::string clearTitle;
  bool learnActive = false;
  bool clearEnabled = false;
  bool operator==(const PluginHeaderState&) const = default;
};

constexpr auto json_record(PluginHeaderState*) {
  using daw::json::field;
  using S = PluginHeaderState;
  return daw::json::record<S>("PluginHeaderState", field("title", &S::title),
                              field("learnTitle", &S::learnTitle),
                              field("clearTitle", &S::clearTitle),
                              field("learnActive", &S::learnActive),
                              field("clearEnabled", &S::clearEnabled));
}

// The learn button's caption: "● " before the title while learning.
std::string learn_caption(const PluginHeaderState& state);

// The strip's measures at a scale (already at least 1), each rounded to the nearest with
// halves away from zero.
struct HeaderMetrics {
  std::uint32_t header_height = 0;
  std::int32_t margin = 0;
  std::int32_t gap = 0;
  std::int32_t control_height = 0;
  std::int32_t learn_width = 0;
  std::int32_t clear_width = 0;
  std::int32_t font_pixels = 0;  // the caption font's character height
  bool operator==(const HeaderMetrics&) const = default;
};

// Below 1 (or not a number) counts as 1.
double host_scale(double scale);
HeaderMetrics header_metrics(double scale);

struct LayoutRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const LayoutRect&) const = default;
};

// Where everything goes in a client area of width × height. The learn button is rightmost,
// the clear button to its left, the label fills what is left; a narrow window makes both
// buttons start at the margin and overlap, with a label of width 0.
struct HeaderLayout {
  LayoutRect header;
  LayoutRect container;
  LayoutRect label;
  LayoutRect clear;
  LayoutRect learn;
  bool operator==(const HeaderLayout&) const = default;
};

HeaderLayout header_layout(std::int32_t width, std::int32_t height, double scale);

}  // namespace korvanel::infra::plugin

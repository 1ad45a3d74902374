/*
 * Computes the pixel geometry of a plug-in editor's header strip. A set of base metrics is scaled
 * by the host scale. From those come the rectangles for the strip, the area below it, a caption
 * label, and two buttons packed against the right edge. Arithmetic widens to 64 bits and saturates
 * back into 32, so extreme widths or scales cannot wrap.
 */
#include "korvanel/infra/plugin/header_layout.h"

#include <algorithm>
#include <cmath>

#include "daw/core/saturating.h"

namespace korvanel::infra::plugin {
namespace {

// Scales a base pixel value and saturates it into T; at scale 1.5, a base of 28 becomes 42.
template <typename T>
T metric(double k, double scale) {
  return daw::saturating_cast<T>(std::round(k * scale));  // std::round: halves away from zero
}

std::int32_t clamped(std::int64_t value) {
  return daw::saturating_integer_cast<std::int32_t>(value);
}

}  // namespace

std::string_view header_action_text(HeaderAction action) {
  return action == HeaderAction::learn ? "learn" : "clear";
}

std::string learn_caption(const PluginHeaderState& state) {
  return state.learnActive ? "\u25CF " + state.learnTitle : state.learnTitle;
}

double host_scale(double scale) {
  // NaN and anything below 1 become 1, so the metrics never shrink below their base values.
  return std::isnan(scale) ? 1.0 : std::max(scale, 1.0);
}

HeaderMetrics header_metrics(double scale) {
  const double s = host_scale(scale);
  return {metric<std::uint32_t>(28, s), metric<std::int32_t>(8, s),  metric<std::int32_t>(6, s),
          metric<std::int32_t>(22, s),  metric<std::int32_t>(116, s), metric<std::int32_t>(76, s),
          metric<std::int32_t>(12, s)};
}

HeaderLayout header_layout(std::int32_t width, std::int32_t height, double scale) {
  const HeaderMetrics m = header_metrics(scale);
  const std::int32_t header = clamped(m.header_height);
  HeaderLayout out;
  out.header = {0, 0, width, header};
  out.container = {0, header, width, clamped(std::max<std::int64_t>(std::int64_t{height} - header, 0))};
  // Vertical centring uses integer division: a 42-pixel strip with 33-pixel controls gives y = 4,
  // and the odd pixel goes below.
  const std::int32_t y =
      clamped(std::max<std::int64_t>((std::int64_t{header} - m.control_height) / 2, 0));
  // Buttons pack from right to left. When the width cannot hold them, both x positions stop at the
  // left margin and overlap, and the label width drops to 0.
  const std::int64_t learn_x =
      std::max<std::int64_t>(std::int64_t{width} - m.margin - m.learn_width, m.margin);
  const std::int64_t clear_x = std::max<std::int64_t>(learn_x - m.gap - m.clear_width, m.margin);
  const std::int64_t label_width = std::max<std::int64_t>(clear_x - m.gap - m.margin, 0);
  out.label = {m.margin, y, clamped(label_width), m.control_height};
  out.clear = {clamped(clear_x), y, m.clear_width, m.control_height};
  out.learn = {clamped(learn_x), y, m.learn_width, m.control_height};
  return out;
}

}  // namespace korvanel::infra::plugin

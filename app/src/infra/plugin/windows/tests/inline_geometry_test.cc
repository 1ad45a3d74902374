/*
 * Checks the two steps that place an inline plug-in editor. resolve_inline_rect turns a requested
 * rectangle, an optional scale and the main window's inner position into a placed rectangle that
 * carries its scale, or refuses it with a message. inline_geometry then fits a view's reported
 * size into that placed rectangle. Each test runs a table of cases and compares whole results, so
 * every field counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvanel/infra/plugin/plugin_inline_editor.h"

namespace korvanel::infra::plugin {
namespace {

using Rect = PluginWindowRegistry::InlineRect;
// NaN and infinity drive the non-finite refusals and the scale fallback to 1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ResolveInlineRect, ScreenPlaceAtEveryScale) {
  struct Case {
    Rect rect;
    std::optional<double> scale;
    WindowPoint inner;
    ResolvedInlineRect expected;
  };
  // Placed x and y are the inner position divided by the effective scale, plus the rectangle's own
  // x and y: 300 / 1.5 + 10 = 210 and 150 / 1.5 + 20 = 120, while scale 2 gives 160 and 95. Width
  // and height pass through unchanged.
  const Case cases[] = {
      {{10, 20, 400, 300}, 1.5, {300, 150}, {210, 120, 400, 300, 1.5}},
      {{10, 20, 400, 300}, 1.0, {300, 150}, {310, 170, 400, 300, 1.0}},
      {{10, 20, 400, 300}, 2.0, {300, 150}, {160, 95, 400, 300, 2.0}},
      // Below 1, unknown or not a number: 1.
      {{0, 0, 24, 24}, 0.5, {-100, 50}, {-100, 50, 24, 24, 1.0}},
      {{5.5, 6.25, 100, 80}, std::nullopt, {7, 9}, {12.5, 15.25, 100, 80, 1.0}},
      {{0, 0, 100, 100}, kNaN, {10, 10}, {10, 10, 100, 100, 1.0}},
      {{-30, -40, 1e6, 1e6}, 1.25, {125, 250}, {70, 160, 1e6, 1e6, 1.25}},
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_inline_rect(c.rect, c.scale, c.inner);
    // A failed result has no value to compare, so the test stops here and prints the refusal.
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    EXPECT_EQ(*resolved, c.expected) << c.rect.x << "," << c.rect.y;
  }
}

TEST(ResolveInlineRect, RefusalsInTheirOrder) {
  const daw::Result<WindowPoint> inner = WindowPoint{0, 0};
  // A failed position result, whose message must reach the caller behind a prefix.
  const daw::Result<WindowPoint> no_inner = daw::fail("window \"main\" is not realised");
  // Each row holds a rectangle, a position result and the expected message without the common
  // prefix that the comparison adds. The rows show a minimum of 24 on each side, since 24 × 24 is
  // accepted above and 23.9 is refused.
  const std::vector<std::tuple<Rect, daw::Result<WindowPoint>, std::string>> cases = {
      {{kNaN, 0, 100, 100}, inner, "inline rect contains non-finite value"},
      {{0, kInf, 100, 100}, inner, "inline rect contains non-finite value"},
      {{0, 0, -kInf, 100}, inner, "inline rect contains non-finite value"},
      // Not finite is told before too small.
      {{0, 0, 10, kNaN}, inner, "inline rect contains non-finite value"},
      {{0, 0, 23.9, 100}, inner, "inline rect is too small: 23.9x100"},
      {{0, 0, 20, 30.5}, inner, "inline rect is too small: 20x30.5"},
      {{0, 0, 100, -5}, inner, "inline rect is too small: 100x-5"},
      {{0, 0, 100, 100}, no_inner,
       "main window inner_position: window \"main\" is not realised"},
      {{0, 0, 23, 23}, no_inner, "inline rect is too small: 23x23"},
  };
  for (const auto& [rect, position, text] : cases) {
    // The scale is fixed at 1 so that only the rectangle and the position decide. Size is checked
    // before the position, as the last row shows.
    const auto refused = resolve_inline_rect(rect, 1.0, position);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().to_string(), "audio io error: " + text);
  }
}

TEST(InlineGeometry, FillOrCentreAFixedView) {
  struct Case {
    ResolvedInlineRect placed;
    ViewQuery view;
    InlineGeometry expected;
  };
  // The first four expected fields are the logical placement and the last two are the view's size
  // in physical pixels: 400 × 1.5 = 600 and 300 × 1.5 = 450. A fixed view that fits is centred, as
  // (400 − 150) / 2 = 125; one that overflows keeps the rectangle's origin.
  const Case cases[] = {
      // A resizable view fills the rectangle, in physical pixels.
      {{210, 120, 400, 300, 1.5}, {800, 600, true}, {210, 120, 400, 300, 600, 450}},
      // Fixed 300 × 200 at scale 2 in 400 × 300: 150 × 100 logical, centred.
      {{0, 0, 400, 300, 2.0}, {300, 200, false}, {125, 100, 150, 100, 300, 200}},
      // No size reported: treated as resizable.
      {{10, 10, 400, 300, 1.0}, {0, 0, false}, {10, 10, 400, 300, 400, 300}},
      {{10, 10, 400, 300, 1.0}, {0, 200, false}, {10, 10, 400, 300, 400, 300}},
      // Fixed and larger than the rectangle: clipped to it, the view keeps its size.
      {{5, 6, 400, 300, 1.0}, {1000, 800, false}, {5, 6, 400, 300, 1000, 800}},
      // Halves round away from zero; at least one pixel.
      {{0, 0, 100.5, 24, 1.0}, {1, 1, true}, {0, 0, 100.5, 24, 101, 24}},
      {{0, 0, 100, 100, 1.0}, {1, 1, false}, {49.5, 49.5, 1, 1, 1, 1}},
      {{0, 0, 100, 100, 3.0}, {301, 150, false}, {0, 25, 100, 50, 301, 150}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inline_geometry(c.placed, c.view), c.expected)
        << c.view.width << "x" << c.view.height << " at " << c.placed.scale;
  }
  // A huge rectangle saturates the view's size.
  const InlineGeometry huge = inline_geometry({0, 0, 1e300, 1e300, 2.0}, {1, 1, true});
  // 1e300 × 2 physical pixels clamps at 4294967295 instead of overflowing the conversion.
  EXPECT_EQ(huge.view_width, 4294967295u);
}

}  // namespace
}  // namespace korvanel::infra::plugin

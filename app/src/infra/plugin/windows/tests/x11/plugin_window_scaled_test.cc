// Editor windows on a display at scale 2 (run with GDK_SCALE=2; skipped at scale 1). The
// screen is read in device pixels: twice the logical units.
#include "registry_fixture.h"

#include "korvanel/infra/plugin/plugin_host_window.h"
#include "korvanel/infra/plugin/plugin_inline_editor.h"

namespace korvanel::infra::plugin {
namespace {

using namespace korvanel::testing;

class ScaledDisplayTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    if (scale != 2) GTEST_SKIP() << "needs GDK_SCALE=2";
  }
  bool screen_rect_is(const std::string& label, RootRect expected) {
    return pump_until([&] {
      const std::uint64_t id = xid(label);
      if (id == 0) return false;
      const RootRect got = root_rect(id);
      return got.x == expected.x && got.y == expected.y && got.width == expected.width &&
             got.height == expected.height;
    }, 5s);
  }
};

TEST_F(ScaledDisplayTest, OwnWindowHeaderAndPlacementInLogicalUnits) {
  const std::uint64_t id = add("inst-scaled");
  const std::string label = own_window_label(id);
  ASSERT_TRUE(open(id));
  EXPECT_EQ(log->content_scale, 2.0f);
  ASSERT_TRUE(pump_until([] { return plugin_header_shown("inst-scaled").has_value(); }));
  EXPECT_EQ(plugin_header_shown("inst-scaled")->scale, 2.0);
  // A 320 × 200 view under a 56-pixel header.
  ASSERT_TRUE(pump_until([&] {
    const RootRect rect = root_rect(xid(label));
    return rect.width == 320 && rect.height == 256;
  }));
  gtk_window_move(window(label), 300, 200);  // logical
  ASSERT_TRUE(pump_until([&] { return root_rect(xid(label)).x == 600; }));
  ASSERT_TRUE(from_worker([&] { return close_plugin_window_by_label(app, id); }));
  ASSERT_TRUE(pump_until([&] { return window(label) == nullptr; }));
  EXPECT_EQ(prefs->get("inst-scaled"), (PluginWindowPrefs{300, 200, 160, 128}));
  // Back where it was, not twice as far.
  ASSERT_TRUE(open(id));
  EXPECT_TRUE(screen_rect_is(label, {600, 400, 320, 256}));
}

TEST_F(ScaledDisplayTest, InlineRectanglesAtScaleTwo) {
  const std::uint64_t id = add("inst-scaled-inline");
  // The client area starts at (80, 60) device pixels, (40, 30) logical.
  ASSERT_TRUE(from_worker([&] { return registry.attach_inline(app, id, {10, 20, 400, 300}); }));
  EXPECT_TRUE(screen_rect_is(inline_window_label(id), {100, 100, 800, 600}));
  EXPECT_EQ(log->last_width.load(), 800);
  EXPECT_EQ(log->last_height.load(), 600);
  EXPECT_EQ(log->content_scale, 2.0f);
  ASSERT_TRUE(from_worker([&] { return registry.detach_inline(app, id); }));
  ASSERT_TRUE(pump_until([&] { return window(inline_window_label(id)) == nullptr; }));

  // A fixed 300 × 200 view: 150 × 100 logical, centred in the rectangle.
  log->resizable = false;
  log->width = 300;
  log->height = 200;
  ASSERT_TRUE(from_worker([&] { return registry.attach_inline(app, id, {10, 20, 400, 300}); }));
  EXPECT_TRUE(screen_rect_is(inline_window_label(id), {350, 300, 300, 200}));
}

}  // namespace
}  // namespace korvanel::infra::plugin

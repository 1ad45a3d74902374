/*
 * Checks the ApplicationContext built from the fixture asset table. It verifies the single "main"
 * window's settings, the product metadata, the dev server URL, the bundle icons, the window icon
 * and the asset count. It also checks that contexts built on their own thread, and directly, all
 * compare equal. Finally, it checks how parse_version and parse_url treat good and malformed
 * constants.
 */
#include "korvanel/bootstrap/app_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Defined in the test binary from the fixture page that asset_lookup_test also uses.
extern const korvanel::bootstrap::PageAssetTable kvl_fixture_page_assets;

namespace korvanel::bootstrap {
namespace {

TEST(ApplicationContext, HoldsTheConfigurationAndMetadata) {
  const ApplicationContext context = generate_context(EmbeddedAssetSet(kvl_fixture_page_assets));
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowSettings& main = context.main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "korvanel");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 720);
  EXPECT_EQ(main.min_height, 480);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.always_on_top || main.centered);
  EXPECT_EQ(context.config.product_name, "korvanel");
  EXPECT_EQ(context.config.version, "0.2.4");
  EXPECT_EQ(context.config.dev_server, (UrlParts{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(context.config.bundle_icons.size(), 5u);
  EXPECT_EQ(context.package.product_name, "korvanel");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 2, 4}));
  EXPECT_EQ(context.package.description,
            "korvanel \u2014 MIDI-only DAW with code-driven note generation");
  // Four bytes per pixel, as draw_icon writes them, so 4096 bytes is 32 by 32 pixels.
  EXPECT_EQ(context.window_icon.size(), 4096u);
  EXPECT_EQ(context.assets.size(), 7u);
}

TEST(ApplicationContext, BuiltTwiceOnItsOwnThreadIsEqual) {
  const ApplicationContext first =
      build_context_on_own_thread(EmbeddedAssetSet(kvl_fixture_page_assets));
  const ApplicationContext second =
      build_context_on_own_thread(EmbeddedAssetSet(kvl_fixture_page_assets));
  EXPECT_TRUE(first == second);
  // Building on a separate thread must not change the result compared with building directly.
  EXPECT_TRUE(first == generate_context(EmbeddedAssetSet(kvl_fixture_page_assets)));
}

TEST(ApplicationContext, VersionsAndUrlsOfConstants) {
  EXPECT_EQ(parse_version("10.0.12"), (SemanticVersion{10, 0, 12}));
  EXPECT_EQ(parse_url("http://127.0.0.1:8080/x/y"), (UrlParts{"http", "127.0.0.1", 8080, "/x/y"}));
  // A URL without a port gets port 0, and one without a path gets "/".
  EXPECT_EQ(parse_url("korvanel://localhost"), (UrlParts{"korvanel", "localhost", 0, "/"}));
  // Malformed constants end the process with a message containing "does not parse" instead of
  // returning an error.
  EXPECT_DEATH(parse_version("0.2"), "does not parse");
  EXPECT_DEATH(parse_url("nourl"), "does not parse");
}

}  // namespace
}  // namespace korvanel::bootstrap

// Page requests against a small fixture page embedded by the same generator as the program's
// page (tests/data/site), and the built-in notice page of a build without a page bundle.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvanel/bootstrap/asset_service.h"
#include "korvanel/bootstrap/embedded_assets.h"

// The fixture site's table and the table of a build without a page bundle, both linked into this
// binary.
extern const korvanel::bootstrap::PageAssetTable kvl_fixture_page_assets;
extern const korvanel::bootstrap::PageAssetTable kvl_missing_page_assets;

namespace korvanel::bootstrap {
namespace {

// One request and the key resolve_asset_key must return for it.
struct LookupCase {
  const char* request;
  std::optional<std::string> key;  // none: not found
};

TEST(PageAssets, FixtureTableHoldsEveryFileUnderItsKey) {
  const EmbeddedAssetSet assets(kvl_fixture_page_assets);
  EXPECT_FALSE(assets.bundle_missing());
  EXPECT_EQ(assets.size(), 7u);
  // Keys keep one leading slash and the plain decoded name, a space included.
  for (const char* key : {"/index.html", "/about.html", "/assets/main-Ab12.js", "/assets/style.css",
                          "/docs/index.html", "/docs/read me.html", "/logo.svg"}) {
    EXPECT_TRUE(assets.contains(key)) << key;
  }
  EXPECT_EQ(assets.get("/assets/style.css"), "body{margin:0}\n");
  // An absent key gives nullopt rather than stopping the program.
  EXPECT_EQ(assets.get("/assets/nothing.css"), std::nullopt);
}

TEST(PageAssets, RequestsResolveInCandidateOrder) {
  const EmbeddedAssetSet assets(kvl_fixture_page_assets);
  // The requests cover the root, a missing leading slash, doubled slashes, escapes, each of the
  // three suffix candidates, and the fallback. "/docs/read%2" keeps "%2" as text, and
  // "/../index.html" keeps ".." as a part, so neither matches a key and both fall back to
  // "/index.html".
  const LookupCase cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/main-Ab12.js", "/assets/main-Ab12.js"},
      {"assets/main-Ab12.js", "/assets/main-Ab12.js"},
      {"//assets//main-Ab12.js", "/assets/main-Ab12.js"},
      {"/docs/read%20me.html", "/docs/read me.html"},
      {"/%61ssets/main-Ab12.js", "/assets/main-Ab12.js"},
      {"/docs/read%2", "/index.html"},  // a broken escape stays text: no such key
      {"/about", "/about.html"},        // path + ".html"
      {"/docs", "/docs/index.html"},    // path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/editor/track/7", "/index.html"},  // a route of the page
      {"/../index.html", "/index.html"},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(resolve_asset_key(assets, c.request), c.key) << '"' << c.request << '"';
  }
}

TEST(PageAssets, ServedFilesCarryTheirContentType) {
  const EmbeddedAssetSet assets(kvl_fixture_page_assets);
  const struct {
    const char* request;
    const char* type;
  } cases[] = {{"/", "text/html"},
               {"/assets/main-Ab12.js", "text/javascript"},
               {"/assets/style.css", "text/css"},
               {"/logo.svg", "image/svg+xml"}};
  for (const auto& c : cases) {
    const auto served = serve_page_request(assets, c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
  EXPECT_EQ(serve_page_request(assets, "/")->bytes,
            "<!doctype html><title>fixture</title><p>home</p>\n");
  // The extension is lowercased before the table lookup.
  EXPECT_EQ(content_type_for("/a/b.WASM"), "application/wasm");
  EXPECT_EQ(content_type_for("/noextension"), "application/octet-stream");
}

TEST(PageAssets, NoCandidateAtAllIsNotFound) {
  // A set without "/index.html": routes find nothing.
  static constexpr EmbeddedAsset kOnly[] = {{"/other.txt", "", 0}};
  const EmbeddedAssetSet assets(PageAssetTable{kOnly, false, "inline"});
  // All four candidates miss, so even the root is not found.
  EXPECT_EQ(resolve_asset_key(assets, "/"), std::nullopt);
  EXPECT_EQ(serve_page_request(assets, "/route"), std::nullopt);
  // An exact path still resolves without "/index.html".
  EXPECT_EQ(resolve_asset_key(assets, "/other.txt"), "/other.txt");
}

TEST(PageAssets, MissingBundleEmbedsTheNoticePage) {
  const EmbeddedAssetSet assets(kvl_missing_page_assets);
  EXPECT_TRUE(assets.bundle_missing());
  EXPECT_EQ(assets.size(), 1u);
  // In the notice build any route falls through to its single "/index.html".
  const auto page = serve_page_request(assets, "/any/route");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_NE(page->bytes.find("page bundle is not part of this build"), std::string::npos);
  // The notice text carries the angle brackets HTML-escaped.
  EXPECT_NE(page->bytes.find("-DKORVANEL_PAGE_DIST=&lt;folder&gt;"), std::string::npos);
  EXPECT_NE(assets.source_folder().find("no-such-page-folder"), std::string::npos);
}

TEST(PageAssets, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  // "%zz" is not hex and "%4" has too few characters, so both stay as text.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // Escapes decode to raw bytes, so a three-byte UTF-8 sequence is rebuilt byte by byte.
  EXPECT_EQ(percent_decode("%e2%80%94"), "\xe2\x80\x94");
}

}  // namespace
}  // namespace korvanel::bootstrap

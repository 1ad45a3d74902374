/*
 * Pins the built permission table and the checker's answers. The table must have 97 keys, each
 * with one local grant for "main", the exact per-area counts and the four opener patterns. The
 * checker must accept sample operations from main's local page and refuse ungranted keys, other
 * window labels and remote origin, all with the exact ACL text. The open_url scope and the glob
 * edge cases are checked separately.
 */
#include "korvanel/bootstrap/page_permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvanel::bootstrap {
namespace {

TEST(PagePermissionTable, HoldsNinetySevenKeysEachWithOneLocalGrantForMain) {
  const PagePermissionTable table = build_page_permission_table();
  EXPECT_EQ(table.granted.size(), 97u);
  for (const auto& [key, grants] : table.granted) {
    // ASSERT stops the test at the first key with a different grant count, before grants[0] is
    // read.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, PageOrigin::local) << key;
    ASSERT_EQ(grants[0].windows.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows[0].text(), "main") << key;
  }
}

TEST(PagePermissionTable, CountsPerArea) {
  const std::map<std::string, std::size_t> expected{
      {"app", 7},  {"dialog", 3},    {"event", 4}, {"image", 5},   {"menu", 22},  {"opener", 2},
      {"path", 8}, {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 30}};
  std::map<std::string, std::size_t> counted;
  for (const auto& [key, grants] : build_page_permission_table().granted) {
    // Every key starts with "plugin:", whose seven characters substr(7, ...) skips to read the
    // area, e.g. "menu" from "plugin:menu|popup".
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    ++counted[key.substr(7, bar - 7)];
  }
  // Each area's count must match exactly, not just the total of 97.
  EXPECT_EQ(counted, expected);
}

TEST(PagePermissionTable, OpenerScopeHasTheFourPatterns) {
  const PagePermissionTable table = build_page_permission_table();
  std::vector<std::string> patterns;
  for (const GlobPattern& pattern : table.opener_urls)
    patterns.push_back(pattern.text());
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(PagePermissionChecker, AllowsTheGrantedOperationsFromTheMainWindowsOwnPage) {
  const PagePermissionChecker checker;
  for (const char* key :
       {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:window|toggle_maximize",
        "plugin:window|close", "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
        "plugin:opener|reveal_item_in_dir", "plugin:opener|open_url", "plugin:event|listen",
        "plugin:path|join", "plugin:tray|new", "plugin:resources|close",
        "plugin:webview|internal_toggle_devtools", "plugin:menu|popup", "plugin:image|rgba"}) {
    // A successful daw::Status converts to true.
    EXPECT_TRUE(checker.check(key, "main", PageOrigin::local)) << key;
  }
}

TEST(PagePermissionChecker, RefusesWithTheExactText) {
  const PagePermissionChecker checker;
  struct Case {
    const char* key;
    const char* window;
    PageOrigin origin;
  };
  // The cases cover three refusal reasons: a key absent from the table, a granted key from another
  // window label, and a granted key from a remote document. "plugin:window|" with an empty
  // operation is no key. Window labels match exactly: "main2" is too long for a star-less pattern,
  // "Main" differs in case, and "" is too short.
  const Case cases[] = {
      // not granted at all
      {"plugin:window|set_title", "main", PageOrigin::local},
      {"plugin:window|set_size", "main", PageOrigin::local},
      {"plugin:webview|create_webview_window", "main", PageOrigin::local},
      {"plugin:opener|open_path", "main", PageOrigin::local},
      {"plugin:shell|execute", "main", PageOrigin::local},
      {"plugin:window|", "main", PageOrigin::local},
      // granted, but from another window label
      {"plugin:window|minimize", "editor", PageOrigin::local},
      {"plugin:window|minimize", "main2", PageOrigin::local},
      {"plugin:window|minimize", "Main", PageOrigin::local},
      {"plugin:window|minimize", "", PageOrigin::local},
      // granted, but from a document of another origin
      {"plugin:window|minimize", "main", PageOrigin::remote},
      {"plugin:dialog|open", "main", PageOrigin::remote},
  };
  for (const Case& c : cases) {
    const daw::Status status = checker.check(c.key, c.window, c.origin);
    ASSERT_FALSE(status) << c.key << " " << c.window;
    // Every refusal reason yields the same wording.
    EXPECT_EQ(status.error(), std::string("Command ") + c.key + " not allowed by ACL");
  }
}

TEST(PagePermissionChecker, OpenUrlScope) {
  const PagePermissionChecker checker;
  for (const char* url :
       {"mailto:someone@example.org", "mailto:", "tel:+81-3-1234-5678", "http://example.org",
        "http://", "https://example.org/a?b=c#d", "https://[::1]:8443/"}) {
    EXPECT_TRUE(checker.check_open_url(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "data:text/html,<script>alert(1)</script>", "javascript:alert(1)",
        "ftp://example.org/", "HTTPS://example.org", " https://x", "httpx://example.org",
        "https:/example.org", "mailto", "smb://host/share", ""}) {
    const daw::Status status = checker.check_open_url(url);
    ASSERT_FALSE(status) << url;
    EXPECT_EQ(status.error(), std::string("Not allowed to open url ") + url);
  }
}

TEST(GlobPattern, MatchesStarsAnywhere) {
  EXPECT_TRUE(GlobPattern("*").matches(""));
  EXPECT_TRUE(GlobPattern("a*b*c").matches("aXXbYYc"));
  EXPECT_TRUE(GlobPattern("a*b*c").matches("abc"));
  // The final 'c' is never found, so backtracking runs out and the match fails.
  EXPECT_FALSE(GlobPattern("a*b*c").matches("aXXbYY"));
  EXPECT_TRUE(GlobPattern("*.svg").matches("logo.svg"));
  EXPECT_FALSE(GlobPattern("main").matches("mainx"));
  // Consecutive stars act as one: the second star replaces the first as the backtrack point.
  EXPECT_TRUE(GlobPattern("**a").matches("bba"));
}

}  // namespace
}  // namespace korvanel::bootstrap

#pragma once

// Which of the shell's own operations ("plugin:<area>|<operation>") the page may invoke, and
// from where. The table is fixed when the program is built: 97 operations, each granted once
// to the application's own page (local origin) in the window "main"; the opener's open_url
// is further limited to mail, telephone and web addresses. The program's own commands are
// not in the table and never reach the checker.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"

namespace korvanel::bootstrap {

// Where the invoking document comes from: a document of the application scheme in the main
// window's web view (local), or anything else (remote).
enum class PageOrigin : unsigned char { local, remote };

// A window-label or URL pattern where "*" matches any run of characters (none included);
// every other character matches itself.
class GlobPattern {
 public:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }
  bool operator==(const GlobPattern&) const = default;

 private:
  std::string text_;
};

struct OperationGrant {
  PageOrigin origin = PageOrigin::local;
  std::vector<GlobPattern> windows;
  bool operator==(const OperationGrant&) const = default;
};

struct PagePermissionTable {
  std::map<std::string, std::vector<OperationGrant>, std::less<>> granted;
  // The opener area's URL scope: allowed patterns (nothing is refused explicitly).
  std::vector<GlobPattern> opener_urls;
  bool operator==(const PagePermissionTable&) const = default;
};

// One area's granted operation names, in the table's order.
struct GrantedArea {
  std::string_view area;
  std::vector<std::string_view> operations;
};
const std::vector<GrantedArea>& granted_areas();

inline constexpr std::string_view kShellOperationPrefix = "plugin:";
inline constexpr std::string_view kOpenUrlKey = "plugin:opener|open_url";

// "plugin:" + area + "|" + operation.
std::string operation_key(std::string_view area, std::string_view operation);

// The resolved table (window pattern "main" compiled once per grant).
PagePermissionTable build_page_permission_table();

// "Command {key} not allowed by ACL".
std::string not_allowed_by_acl_text(std::string_view key);
// "Not allowed to open url {url}".
std::string url_not_allowed_text(std::string_view url);

class PagePermissionChecker {
 public:
  PagePermissionChecker() : PagePermissionChecker(build_page_permission_table()) {}
  explicit PagePermissionChecker(PagePermissionTable table) : table_(std::move(table)) {}

  // An invocation of shell operation `key` from the window `window_label` by a document of
  // `origin`: success, or the refusal text.
  daw::Status check(std::string_view key, std::string_view window_label, PageOrigin origin) const;
  // The opener's URL scope for open_url.
  daw::Status check_open_url(std::string_view url) const;

  const PagePermissionTable& table() const { return table_; }
  bool operator==(const PagePermissionChecker&) const = default;

 private:
  PagePermissionTable table_;
};

}  // namespace korvanel::bootstrap

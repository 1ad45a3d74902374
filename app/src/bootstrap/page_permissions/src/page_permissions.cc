/*
 * Builds and checks the fixed table of shell operations the page may invoke. granted_areas lists
 * each area's operation names. build_page_permission_table turns each name into a
 * "plugin:<area>|<operation>" key with one grant for local origin and window pattern "main", and
 * adds four opener URL patterns. PagePermissionChecker::check looks up the key and accepts when a
 * grant matches both the origin and the window label. check_open_url accepts when any opener
 * pattern matches. Both checks refuse with a fixed text that quotes the key or URL.
 */
#include "korvanel/bootstrap/page_permissions.h"

#include <utility>

namespace korvanel::bootstrap {

// Each star records a backtrack point. On a mismatch the most recent star swallows one more
// subject character and matching restarts just after it. For "*.svg" against "logo.svg", the star
// absorbs "logo" one character at a time until '.' matches.
bool GlobPattern::matches(std::string_view subject) const {
  // Iterative glob with one backtrack point: linear in practice, no recursion.
  const std::string_view pattern = text_;
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remember where the star is and where in the subject it began absorbing.
      star = p++;
      resume = s;
    } else if (p < pattern.size() && pattern[p] == subject[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      // Only the latest star is a backtrack point; `resume` advances by one each time, so the
      // subject is never re-scanned from before it.
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  // Leftover non-star pattern characters mean the subject was too short, as with "main" against
  // "mai".
  return p == pattern.size();
}

const std::vector<GrantedArea>& granted_areas() {
  // Built once on the first call; the names are views of string literals, so views handed out stay
  // valid. The eleven areas hold 7+3+4+5+22+2+8+1+11+4+30 = 97 operations.
  static const std::vector<GrantedArea> areas{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  };
  return areas;
}

std::string operation_key(std::string_view area, std::string_view operation) {
  std::string key;
  // Reserves the exact length, e.g. 7 + 6 + 1 + 5 = 19 for "plugin:window|close".
  key.reserve(kShellOperationPrefix.size() + area.size() + 1 + operation.size());
  key += kShellOperationPrefix;
  key += area;
  key += '|';
  key += operation;
  return key;
}

PagePermissionTable build_page_permission_table() {
  PagePermissionTable table;
  for (const GrantedArea& area : granted_areas()) {
    for (std::string_view operation : area.operations) {
      // operator[] creates the key on first use; a name listed twice in an area would add a second
      // grant under the same key, not a new key.
      table.granted[operation_key(area.area, operation)].push_back(
          OperationGrant{PageOrigin::local, {GlobPattern("main")}});
    }
  }
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    table.opener_urls.emplace_back(url);
  }
  return table;
}

std::string not_allowed_by_acl_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string url_not_allowed_text(std::string_view url) {
  return "Not allowed to open url " + std::string(url);
}

daw::Status PagePermissionChecker::check(std::string_view key, std::string_view window_label,
                                         PageOrigin origin) const {
  // The std::less<> comparator lets the map be searched with the string_view directly.
  const auto found = table_.granted.find(key);
  if (found != table_.granted.end()) {
    for (const OperationGrant& grant : found->second) {
      // A grant counts only for its own origin; with every grant local, a remote document is
      // always refused.
      if (grant.origin != origin) continue;
      for (const GlobPattern& window : grant.windows) {
        if (window.matches(window_label)) return {};
      }
    }
  }
  // An unknown key, a wrong origin and an unmatched window all give the same text.
  return daw::fail(not_allowed_by_acl_text(key));
}

daw::Status PagePermissionChecker::check_open_url(std::string_view url) const {
  for (const GlobPattern& pattern : table_.opener_urls) {
    if (pattern.matches(url)) return {};
  }
  // An empty pattern list would refuse every URL.
  return daw::fail(url_not_allowed_text(url));
}

}  // namespace korvanel::bootstrap

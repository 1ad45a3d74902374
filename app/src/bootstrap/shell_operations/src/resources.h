#pragma once

// The resources the page holds by id (rid): images and page-built menus. Ids start at 1 and
// are never reused within a run; resources|close releases one.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::bootstrap {

struct ImageResource {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes per pixel, rows top to bottom
};

struct MenuResource {
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"
  std::string id;
  std::string text;
  std::string accelerator;
  bool enabled = true;
  bool checked = false;
  std::uint32_t icon = 0;  // an image rid, 0 for none
  bool separator = false;
  std::vector<std::uint32_t> children;
};

struct ShellOperations::Resources {
  using Resource = std::variant<ImageResource, MenuResource>;
  std::uint32_t next = 1;
  std::map<std::uint32_t, Resource> table;
  std::uint32_t next_menu_id = 1;

  std::uint32_t add(Resource resource) {
    const std::uint32_t rid = next++;
    table.emplace(rid, std::move(resource));
    return rid;
  }
  bool close(double rid) {
    if (rid < 1 || rid >= 4294967296.0) return false;
    return table.erase(static_cast<std::uint32_t>(rid)) == 1;
  }
  template <typename T>
  T* find(double rid) {
    if (rid < 1 || rid >= 4294967296.0) return nullptr;
    const auto it = table.find(static_cast<std::uint32_t>(rid));
    return it == table.end() ? nullptr : std::get_if<T>(&it->second);
  }
};

}  // namespace korvanel::bootstrap

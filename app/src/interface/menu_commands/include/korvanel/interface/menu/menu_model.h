#pragma once

// The native menu bar as plain data: five menus (the application menu, File, Edit, View,
// Window) with their items, ids, labels in English or Japanese and accelerators, and the Open
// Recent list the page supplies. The whole model is rebuilt on every change and rendered by
// the GTK side (native_menu.h); nothing here needs a display.
//
// The standard items another desktop has and GTK lacks (Services, Hide, Hide Others, Show
// All) are left out, together with the separators that only framed them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/protocol/file_records.h"

namespace korvanel::interface::menu {

// One entry of the Open Recent submenu, as the page sends it.
using RecentItem = protocol::RecentItem;

enum class MenuLabels : unsigned char { english, japanese };
// English only for exactly "en"; every other value (including "EN", "en-US" and "") is
// Japanese.
MenuLabels menu_labels_for(std::string_view language);

// The shell's standard items this menu uses; they act natively and send no event.
enum class PredefinedItem : unsigned char {
  cut,
  copy,
  paste,
  fullscreen,
  minimize,
  maximize,
  close_window
};
struct PredefinedLook {
  std::string_view label;        // "&" marks the access key
  std::string_view accelerator;  // in the shell's syntax, empty for none
};
// The same in both languages.
PredefinedLook predefined_look(PredefinedItem item);

struct MenuEntry {
  enum class Kind : unsigned char { item, separator, predefined, submenu };
  Kind kind = Kind::item;
  std::string id;           // items
  std::string label;        // items and submenus
  std::string accelerator;  // items; empty for none
  bool enabled = true;      // items
  PredefinedItem predefined = PredefinedItem::cut;
  std::vector<MenuEntry> entries;  // submenus

  static MenuEntry item(std::string id, std::string label, std::string accelerator = {},
                        bool enabled = true);
  static MenuEntry separator();
  static MenuEntry standard(PredefinedItem which);
  static MenuEntry submenu(std::string label, std::vector<MenuEntry> entries);
  bool operator==(const MenuEntry&) const = default;
};

struct MenuBarModel {
  std::vector<MenuEntry> menus;  // each a submenu, left to right
  bool operator==(const MenuBarModel&) const = default;
};

inline constexpr std::string_view kRecentIdPrefix = "open_recent::";

MenuBarModel build_menu_model(std::string_view language, std::span<const RecentItem> recent,
                              std::string_view app_name);

// "CmdOrCtrl+Shift+S" as GTK writes it ("<Control><Shift>s"); "CmdOrCtrl" and "Ctrl" are
// Control. Empty for an empty or unreadable accelerator.
std::string gtk_accelerator_text(std::string_view accelerator);
// "Cu&t" as a GTK mnemonic label ("Cu_t"); a literal "_" is doubled.
std::string gtk_mnemonic_label(std::string_view label);

// What choosing an item does.
struct MenuAction {
  enum class Kind : unsigned char { none, emit, quit };
  Kind kind = Kind::none;
  std::string event;         // "menu:..." for emit
  std::string payload_json;  // compact JSON for emit
  bool operator==(const MenuAction&) const = default;
};
MenuAction menu_action_for(std::string_view id);

}  // namespace korvanel::interface::menu

/*
 * Builds the menu bar as data and supplies the pure conversions the GTK side needs around it.
 * build_menu_model assembles all five menus fresh on each call from a language code, the Open
 * Recent list and the application name, picking each label from a two-language Label pair.
 * gtk_accelerator_text and gtk_mnemonic_label rewrite the model's accelerator syntax and "&"
 * access keys for GTK. menu_action_for maps a chosen item id back to the event the page receives,
 * so the ids created here and the ids recognised there must stay in step. No state is kept between
 * calls.
 */
#include "korvanel/interface/menu/menu_model.h"

#include <array>
#include <utility>

#include "daw/core/json/writer.h"

namespace korvanel::interface::menu {
namespace {

// A label in both languages; pick returns en only for MenuLabels::english, so every other language
// gets ja.
struct Label {
  std::string_view en;
  std::string_view ja;
  std::string_view pick(MenuLabels labels) const { return labels == MenuLabels::english ? en : ja; }
};

// Shorthand for a plain item whose label depends on the language; the id and accelerator are the
// same in both languages and the item is always enabled.
MenuEntry text(MenuLabels labels, std::string_view id, Label label,
               std::string_view accelerator = {}) {
  return MenuEntry::item(std::string(id), std::string(label.pick(labels)),
                         std::string(accelerator));
}

}  // namespace

MenuLabels menu_labels_for(std::string_view language) {
  return language == "en" ? MenuLabels::english : MenuLabels::japanese;
}

PredefinedLook predefined_look(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::cut:
      return {"Cu&t", "Ctrl+X"};
    case PredefinedItem::copy:
      return {"&Copy", "Ctrl+C"};
    case PredefinedItem::paste:
      return {"&Paste", "Ctrl+V"};
    case PredefinedItem::fullscreen:
      return {"Toggle Full Screen", ""};
    case PredefinedItem::minimize:
      return {"&Minimize", "Ctrl+M"};
    case PredefinedItem::maximize:
      return {"Ma&ximize", ""};
    case PredefinedItem::close_window:
      return {"Close", "Alt+F4"};
  }
  // Reached only for a value outside the enumerators, which the switch leaves unmatched; it gives
  // an empty label and no accelerator.
  return {"", ""};
}

MenuEntry MenuEntry::item(std::string id, std::string label, std::string accelerator,
                          bool enabled) {
  MenuEntry entry;
  entry.kind = Kind::item;
  entry.id = std::move(id);
  entry.label = std::move(label);
  entry.accelerator = std::move(accelerator);
  entry.enabled = enabled;
  return entry;
}

MenuEntry MenuEntry::separator() {
  MenuEntry entry;
  entry.kind = Kind::separator;
  return entry;
}

MenuEntry MenuEntry::standard(PredefinedItem which) {
  MenuEntry entry;
  entry.kind = Kind::predefined;
  entry.predefined = which;
  return entry;
}

MenuEntry MenuEntry::submenu(std::string label, std::vector<MenuEntry> entries) {
  MenuEntry entry;
  entry.kind = Kind::submenu;
  entry.label = std::move(label);
  entry.entries = std::move(entries);
  return entry;
}

MenuBarModel build_menu_model(std::string_view language, std::span<const RecentItem> recent,
                              std::string_view app_name) {
  const MenuLabels l = menu_labels_for(language);
  const std::string name(app_name);

  std::vector<MenuEntry> app_menu;
  // The application name is spliced into the About and Quit labels, before the text in English and
  // after it in Japanese, so these two items cannot go through text().
  app_menu.push_back(MenuEntry::item(
      "about", l == MenuLabels::english ? "About " + name : name + " \u306b\u3064\u3044\u3066"));
  app_menu.push_back(MenuEntry::separator());
  app_menu.push_back(text(l, "preferences", {"Preferences\u2026", "\u74b0\u5883\u8a2d\u5b9a\u2026"},
                          "CmdOrCtrl+,"));
  app_menu.push_back(MenuEntry::separator());
  app_menu.push_back(MenuEntry::item(
      "app_quit", l == MenuLabels::english ? "Quit " + name : name + " \u3092\u7d42\u4e86",
      "CmdOrCtrl+Q"));

  std::vector<MenuEntry> open_recent;
  // The two extra slots cover the separator and Clear Recent that follow a non-empty list.
  open_recent.reserve(recent.size() + 2);
  // Each path becomes part of its item's id after kRecentIdPrefix, which menu_action_for strips to
  // recover it. The list is neither capped nor deduplicated, so {"/x","x"} and {"/x","x again"}
  // both give the id "open_recent::/x".
  for (const RecentItem& entry : recent) {
    open_recent.push_back(MenuEntry::item(std::string(kRecentIdPrefix) + entry.path, entry.label));
  }
  // An empty list still gives the submenu one entry, a disabled placeholder that menu_action_for
  // maps to no action.
  if (recent.empty()) {
    open_recent.push_back(MenuEntry::item(
        "recent_empty",
        std::string(
            Label{"No Recent Projects",
                  "\u6700\u8fd1\u958b\u3044\u305f\u9805\u76ee\u306f\u3042\u308a\u307e\u305b\u3093"}
                .pick(l)),
        {}, false));
  } else {
    open_recent.push_back(MenuEntry::separator());
    open_recent.push_back(
        text(l, "clear_recent", {"Clear Recent", "\u5c65\u6b74\u3092\u6d88\u53bb"}));
  }

  // Built before the File menu so it can be moved into the Export submenu at the end of it.
  std::vector<MenuEntry> export_menu{
      text(l, "file_export_dawproject", {"DAWproject\u2026", "DAWproject\u2026"}),
      text(l, "file_export_midi",
           {"Project as MIDI\u2026",
            "\u30d7\u30ed\u30b8\u30a7\u30af\u30c8\u3092 MIDI "
            "\u3068\u3057\u3066\u66f8\u304d\u51fa\u3059\u2026"}),
      text(l, "file_export_audio",
           {"Audio Mixdown\u2026",
            "\u30aa\u30fc\u30c7\u30a3\u30aa\u30df\u30c3\u30af\u30b9\u30c0\u30a6\u30f3\u2026"}),
  };

  std::vector<MenuEntry> file_menu;
  file_menu.push_back(text(l, "file_new", {"New", "\u65b0\u898f\u4f5c\u6210"}, "CmdOrCtrl+N"));
  file_menu.push_back(MenuEntry::separator());
  file_menu.push_back(text(l, "file_open", {"Open\u2026", "\u958b\u304f\u2026"}, "CmdOrCtrl+O"));
  file_menu.push_back(MenuEntry::submenu(
      std::string(
          Label{"Open Recent", "\u6700\u8fd1\u958b\u3044\u305f\u9805\u76ee\u3092\u958b\u304f"}.pick(
              l)),
      std::move(open_recent)));
  file_menu.push_back(MenuEntry::separator());
  file_menu.push_back(text(l, "file_save", {"Save", "\u4fdd\u5b58"}, "CmdOrCtrl+S"));
  file_menu.push_back(text(l, "file_save_as",
                           {"Save As\u2026", "\u5225\u540d\u3067\u4fdd\u5b58\u2026"},
                           "CmdOrCtrl+Shift+S"));
  file_menu.push_back(
      text(l, "file_save_as_template",
           {"Save as Template\u2026",
            "\u30c6\u30f3\u30d7\u30ec\u30fc\u30c8\u3068\u3057\u3066\u4fdd\u5b58\u2026"}));
  file_menu.push_back(MenuEntry::separator());
  file_menu.push_back(MenuEntry::submenu(
      std::string(Label{"Export", "\u66f8\u304d\u51fa\u3057"}.pick(l)), std::move(export_menu)));

  // Cut, Copy and Paste are standard items, so they act natively and have no id that
  // menu_action_for must recognise.
  std::vector<MenuEntry> edit_menu{
      text(l, "edit_undo", {"Undo", "\u5143\u306b\u623b\u3059"}, "CmdOrCtrl+Z"),
      text(l, "edit_redo", {"Redo", "\u3084\u308a\u76f4\u3059"}, "CmdOrCtrl+Shift+Z"),
      MenuEntry::separator(),
      MenuEntry::standard(PredefinedItem::cut),
      MenuEntry::standard(PredefinedItem::copy),
      MenuEntry::standard(PredefinedItem::paste),
      text(l, "edit_select_all", {"Select All", "\u3059\u3079\u3066\u3092\u9078\u629e"},
           "CmdOrCtrl+A"),
  };

  std::vector<MenuEntry> view_menu{
      text(l, "view_midi_mappings",
           {"MIDI Mappings\u2026", "MIDI \u30de\u30c3\u30d4\u30f3\u30b0\u2026"}),
      MenuEntry::separator(),
      MenuEntry::standard(PredefinedItem::fullscreen),
  };

  std::vector<MenuEntry> window_menu{
      MenuEntry::standard(PredefinedItem::minimize),
      MenuEntry::standard(PredefinedItem::maximize),
      MenuEntry::separator(),
      text(l, "reset_piano_roll_window",
           {"Reset Detached Piano Roll",
            "\u30c7\u30bf\u30c3\u30c1\u3057\u305f\u30d4\u30a2\u30ce\u30ed\u30fc\u30eb\u3092\u521d"
            "\u671f\u5316"}),
      MenuEntry::separator(),
      MenuEntry::standard(PredefinedItem::close_window),
  };

  MenuBarModel model;
  // The first menu is titled with the application name as given, in both languages.
  model.menus.push_back(MenuEntry::submenu(name, std::move(app_menu)));
  model.menus.push_back(MenuEntry::submenu(
      std::string(Label{"File", "\u30d5\u30a1\u30a4\u30eb"}.pick(l)), std::move(file_menu)));
  model.menus.push_back(
      MenuEntry::submenu(std::string(Label{"Edit", "\u7de8\u96c6"}.pick(l)), std::move(edit_menu)));
  model.menus.push_back(
      MenuEntry::submenu(std::string(Label{"View", "\u8868\u793a"}.pick(l)), std::move(view_menu)));
  model.menus.push_back(
      MenuEntry::submenu(std::string(Label{"Window", "\u30a6\u30a4\u30f3\u30c9\u30a6"}.pick(l)),
                         std::move(window_menu)));
  return model;
}

// Peels "modifier+" prefixes off the front one at a time, then translates what remains as the key.
// For "CmdOrCtrl+Shift+S" the loop adds "<Control>" and "<Shift>", leaving "S", which becomes "s",
// giving "<Control><Shift>s". An unknown modifier, or nothing left after the last "+" (as in
// "Ctrl+"), gives an empty string.
std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string modifiers;
  std::string_view rest = accelerator;
  while (true) {
    // Searching from index 1 lets a "+" key survive: in "CmdOrCtrl++" the first match splits off
    // "CmdOrCtrl", then the remaining "+" has no "+" after its first character, so the loop stops
    // with "+" as the key.
    const auto plus = rest.find('+', 1);  // a key of "+" itself stays the key
    if (plus == std::string_view::npos) break;
    const std::string_view part = rest.substr(0, plus);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      modifiers += "<Control>";
    } else if (part == "Shift") {
      modifiers += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      modifiers += "<Alt>";
    } else if (part == "Super" || part == "Meta") {
      modifiers += "<Super>";
    } else {
      return {};
    }
    rest.remove_prefix(plus + 1);
  }
  // This is also the result for an empty accelerator, since the loop finds no "+" and leaves rest
  // empty.
  if (rest.empty()) return {};
  // Punctuation and spelled-out key names mapped to GTK key names; both "+" and "Plus" become
  // "plus".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNamed{{
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {";", "semicolon"},
      {"=", "equal"},
      {"-", "minus"},
      {"+", "plus"},
      {"Plus", "plus"},
      {"Space", "space"},
      {"Enter", "Return"},
      {"Esc", "Escape"},
      {"Delete", "Delete"},
  }};
  for (const auto& [name, keysym] : kNamed) {
    if (rest == name) return modifiers + std::string(keysym);
  }
  // A single uppercase letter is lowercased ("Q" gives "q"); any other single character passes
  // through unchanged.
  if (rest.size() == 1) {
    char key = rest[0];
    if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
    return modifiers + key;
  }
  // Longer names are passed on as written, so "Alt+F4" gives "<Alt>F4".
  return modifiers + std::string(rest);  // F4, Tab, ...
}

// Turns every "&" into GTK's "_" marker and doubles a literal "_" so it is shown rather than read
// as a marker: "a_b" gives "a__b". The reserve covers two extra bytes; more underscores just grow
// the string.
std::string gtk_mnemonic_label(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  for (char c : label) {
    if (c == '&') {
      out += '_';
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// Resolves an id in a fixed order: the exact-match event table, then the quit item, then the Open
// Recent prefix. Anything else, such as "about" or the disabled "recent_empty", gives Kind::none.
MenuAction menu_action_for(std::string_view id) {
  // Every entry here emits with the payload "null"; each id must equal the id build_menu_model
  // gives the matching item.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kEvents{{
      {"file_new", "menu:file-new"},
      {"file_open", "menu:file-open"},
      {"file_save", "menu:file-save"},
      {"file_save_as", "menu:file-save-as"},
      {"file_save_as_template", "menu:file-save-as-template"},
      {"file_export_midi", "menu:file-export-midi"},
      {"file_export_audio", "menu:file-export-audio"},
      {"file_export_dawproject", "menu:file-export-dawproject"},
      {"edit_undo", "menu:edit-undo"},
      {"edit_redo", "menu:edit-redo"},
      {"edit_select_all", "menu:edit-select-all"},
      {"preferences", "menu:open-preferences"},
      {"view_midi_mappings", "menu:open-midi-mappings"},
      {"reset_piano_roll_window", "menu:reset-piano-roll-window"},
      {"clear_recent", "menu:clear-recent"},
  }};
  for (const auto& [item, event] : kEvents) {
    if (id == item) return {MenuAction::Kind::emit, std::string(event), "null"};
  }
  // Quit carries no event or payload; it is its own action kind rather than a page event.
  if (id == "app_quit") return {MenuAction::Kind::quit, {}, {}};
  // Everything after the prefix is the path, even when it contains "::" or equals another id:
  // "open_recent::file_new" opens "file_new", because the table above matched whole ids only. The
  // path is written as a JSON string, so quotes and backslashes are escaped, and "open_recent::"
  // alone gives the empty JSON string.
  if (id.size() >= kRecentIdPrefix.size() && id.starts_with(kRecentIdPrefix)) {
    std::string payload;
    daw::json::append_json_string(payload, id.substr(kRecentIdPrefix.size()));
    return {MenuAction::Kind::emit, "menu:open-recent", std::move(payload)};
  }
  return {};
}

}  // namespace korvanel::interface::menu

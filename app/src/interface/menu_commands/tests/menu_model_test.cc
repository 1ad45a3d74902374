/*
 * Checks the model's pure functions without a display: the exact layout of every menu in both
 * languages, language-code matching, the Open Recent rules, accelerator and mnemonic conversion,
 * and the action for every item id. Layouts are compared as short strings built by describe, so a
 * failing check prints readable rows.
 */
#include "korvanel/interface/menu/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::interface::menu {
namespace {

using Kind = MenuEntry::Kind;

// at() throws on a missing menu instead of reading past the end, so a wrong menu count fails the
// test.
const MenuEntry& menu(const MenuBarModel& model, std::size_t index) {
  return model.menus.at(index);
}

// "id|label|accelerator|enabled" for items, "-" for separators, "std:N" for standard items,
// ">label" for submenus.
std::vector<std::string> describe(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case Kind::separator:
        out.push_back("-");
        break;
      case Kind::predefined:
        // Standard items show their English label because predefined_look is the same in both
        // languages, which is why the Japanese test also expects "std:Cu&t".
        out.push_back("std:" + std::string(predefined_look(entry.predefined).label));
        break;
      case Kind::submenu:
        out.push_back(">" + entry.label);
        break;
      case Kind::item:
        // An item with no accelerator still ends in "|", e.g. "about|About korvanel|"; "|disabled"
        // is appended only for disabled items.
        out.push_back(entry.id + "|" + entry.label + "|" + entry.accelerator +
                      (entry.enabled ? "" : "|disabled"));
        break;
    }
  }
  return out;
}

TEST(MenuModel, EnglishTree) {
  const MenuBarModel model = build_menu_model("en", {}, "korvanel");
  // The application menu, File, Edit, View and Window.
  ASSERT_EQ(model.menus.size(), 5u);
  std::vector<std::string> titles;
  for (const MenuEntry& m : model.menus)
    titles.push_back(m.label);
  EXPECT_EQ(titles, (std::vector<std::string>{"korvanel", "File", "Edit", "View", "Window"}));

  EXPECT_EQ(describe(menu(model, 0).entries),
            (std::vector<std::string>{"about|About korvanel|", "-",
                                      "preferences|Preferences\u2026|CmdOrCtrl+,", "-",
                                      "app_quit|Quit korvanel|CmdOrCtrl+Q"}));
  EXPECT_EQ(describe(menu(model, 1).entries),
            (std::vector<std::string>{
                "file_new|New|CmdOrCtrl+N", "-", "file_open|Open\u2026|CmdOrCtrl+O", ">Open Recent",
                "-", "file_save|Save|CmdOrCtrl+S", "file_save_as|Save As\u2026|CmdOrCtrl+Shift+S",
                "file_save_as_template|Save as Template\u2026|", "-", ">Export"}));
  // Index 9 is the Export submenu, the last File entry; index 3 is Open Recent.
  EXPECT_EQ(describe(menu(model, 1).entries[9].entries),
            (std::vector<std::string>{"file_export_dawproject|DAWproject\u2026|",
                                      "file_export_midi|Project as MIDI\u2026|",
                                      "file_export_audio|Audio Mixdown\u2026|"}));
  EXPECT_EQ(describe(menu(model, 2).entries),
            (std::vector<std::string>{
                "edit_undo|Undo|CmdOrCtrl+Z", "edit_redo|Redo|CmdOrCtrl+Shift+Z", "-", "std:Cu&t",
                "std:&Copy", "std:&Paste", "edit_select_all|Select All|CmdOrCtrl+A"}));
  EXPECT_EQ(describe(menu(model, 3).entries),
            (std::vector<std::string>{"view_midi_mappings|MIDI Mappings\u2026|", "-",
                                      "std:Toggle Full Screen"}));
  EXPECT_EQ(describe(menu(model, 4).entries),
            (std::vector<std::string>{"std:&Minimize", "std:Ma&ximize", "-",
                                      "reset_piano_roll_window|Reset Detached Piano Roll|", "-",
                                      "std:Close"}));
}

TEST(MenuModel, JapaneseLabels) {
  // Any code but exactly "en" selects Japanese; "ja" is just one such code.
  const MenuBarModel model = build_menu_model("ja", {}, "korvanel");
  std::vector<std::string> titles;
  for (const MenuEntry& m : model.menus)
    titles.push_back(m.label);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"korvanel", "ファイル", "編集", "表示", "ウインドウ"}));
  EXPECT_EQ(describe(menu(model, 0).entries),
            (std::vector<std::string>{"about|korvanel について|", "-",
                                      "preferences|環境設定…|CmdOrCtrl+,", "-",
                                      "app_quit|korvanel を終了|CmdOrCtrl+Q"}));
  EXPECT_EQ(describe(menu(model, 1).entries),
            (std::vector<std::string>{
                "file_new|新規作成|CmdOrCtrl+N", "-", "file_open|開く…|CmdOrCtrl+O",
                ">最近開いた項目を開く", "-", "file_save|保存|CmdOrCtrl+S",
                "file_save_as|別名で保存…|CmdOrCtrl+Shift+S",
                "file_save_as_template|テンプレートとして保存…|", "-", ">書き出し"}));
  EXPECT_EQ(describe(menu(model, 1).entries[9].entries),
            (std::vector<std::string>{"file_export_dawproject|DAWproject…|",
                                      "file_export_midi|プロジェクトを MIDI として書き出す…|",
                                      "file_export_audio|オーディオミックスダウン…|"}));
  EXPECT_EQ(
      describe(menu(model, 2).entries),
      (std::vector<std::string>{
          "edit_undo|元に戻す|CmdOrCtrl+Z", "edit_redo|やり直す|CmdOrCtrl+Shift+Z", "-", "std:Cu&t",
          "std:&Copy", "std:&Paste", "edit_select_all|すべてを選択|CmdOrCtrl+A"}));
  EXPECT_EQ(describe(menu(model, 3).entries),
            (std::vector<std::string>{"view_midi_mappings|MIDI マッピング…|", "-",
                                      "std:Toggle Full Screen"}));
  EXPECT_EQ(describe(menu(model, 4).entries),
            (std::vector<std::string>{"std:&Minimize", "std:Ma&ximize", "-",
                                      "reset_piano_roll_window|デタッチしたピアノロールを初期化|",
                                      "-", "std:Close"}));
  // With no recent items Open Recent holds only the disabled placeholder.
  EXPECT_EQ(describe(menu(model, 1).entries[3].entries),
            (std::vector<std::string>{"recent_empty|最近開いた項目はありません||disabled"}));
}

TEST(MenuModel, LanguageCodes) {
  EXPECT_EQ(menu_labels_for("en"), MenuLabels::english);
  // Matching is exact and case-sensitive: no case variant, regional form, padded form or empty
  // string counts as English.
  for (const char* code : {"EN", "ja", "en-US", "en_GB", "eng", "", " en", "fr"}) {
    EXPECT_EQ(menu_labels_for(code), MenuLabels::japanese) << code;
  }
  // Standard items look the same in both languages.
  EXPECT_EQ(build_menu_model("en", {}, "k").menus[2].entries[3],
            build_menu_model("ja", {}, "k").menus[2].entries[3]);
}

TEST(MenuModel, RecentListRules) {
  // Menu 1 is File and its entry 3 is the Open Recent submenu.
  const auto recent_of = [](std::vector<RecentItem> items, const char* language) {
    return describe(build_menu_model(language, items, "korvanel").menus[1].entries[3].entries);
  };
  EXPECT_EQ(recent_of({}, "en"),
            (std::vector<std::string>{"recent_empty|No Recent Projects||disabled"}));
  // An empty path and label still make an item whose id is the bare prefix, followed by the
  // separator and Clear Recent.
  EXPECT_EQ(
      recent_of({{"/a/one.korvanel", "one"}, {"/b/two", "two"}, {"", ""}}, "en"),
      (std::vector<std::string>{"open_recent::/a/one.korvanel|one|", "open_recent::/b/two|two|",
                                "open_recent::||", "-", "clear_recent|Clear Recent|"}));
  // Duplicate paths stay separate items with the same id.
  EXPECT_EQ(recent_of({{"/x", "x"}, {"/x", "x again"}}, "ja"),
            (std::vector<std::string>{"open_recent::/x|x|", "open_recent::/x|x again|", "-",
                                      "clear_recent|履歴を消去|"}));
  // No cap on the list.
  std::vector<RecentItem> many(500, RecentItem{"/p", "p"});
  // 500 items plus the separator and Clear Recent make 502 entries.
  EXPECT_EQ(recent_of(many, "en").size(), 502u);
}

TEST(MenuModel, Accelerators) {
  EXPECT_EQ(gtk_accelerator_text("CmdOrCtrl+,"), "<Control>comma");
  EXPECT_EQ(gtk_accelerator_text("CmdOrCtrl+Q"), "<Control>q");
  EXPECT_EQ(gtk_accelerator_text("CmdOrCtrl+Shift+S"), "<Control><Shift>s");
  EXPECT_EQ(gtk_accelerator_text("CmdOrCtrl+Shift+Z"), "<Control><Shift>z");
  EXPECT_EQ(gtk_accelerator_text("Ctrl+X"), "<Control>x");
  EXPECT_EQ(gtk_accelerator_text("Ctrl+Alt+H"), "<Control><Alt>h");
  EXPECT_EQ(gtk_accelerator_text("Alt+F4"), "<Alt>F4");
  // Checks that the modifier search starts after the first character, leaving "+" as the key.
  EXPECT_EQ(gtk_accelerator_text("CmdOrCtrl++"), "<Control>plus");
  EXPECT_EQ(gtk_accelerator_text(""), "");
  // An unknown modifier makes the whole accelerator unreadable, so the result is empty rather than
  // partial.
  EXPECT_EQ(gtk_accelerator_text("Hyper+X"), "");
  EXPECT_EQ(gtk_mnemonic_label("Cu&t"), "Cu_t");
  EXPECT_EQ(gtk_mnemonic_label("Ma&ximize"), "Ma_ximize");
  EXPECT_EQ(gtk_mnemonic_label("a_b"), "a__b");
}

TEST(MenuModel, EventsForEveryItem) {
  const std::vector<std::pair<std::string, std::string>> events{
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
  };
  // The list repeats each table entry, so an id renamed on one side only shows up here.
  for (const auto& [id, event] : events) {
    EXPECT_EQ(menu_action_for(id), (MenuAction{MenuAction::Kind::emit, event, "null"})) << id;
  }
  const auto recent = [](const char* payload) {
    return MenuAction{MenuAction::Kind::emit, "menu:open-recent", payload};
  };
  EXPECT_EQ(menu_action_for("open_recent::/songs/a.korvanel"), recent(R"("/songs/a.korvanel")"));
  EXPECT_EQ(menu_action_for("open_recent::"), recent(R"("")"));
  // Only the first prefix is removed, so later "::" stay in the path, and the backslash is escaped
  // in the JSON payload.
  EXPECT_EQ(menu_action_for("open_recent::C::\\x::y"), recent(R"("C::\\x::y")"));
  // A path equal to another item's id still opens a recent project, because the table matches
  // whole ids only.
  EXPECT_EQ(menu_action_for("open_recent::file_new"), recent(R"("file_new")"));
  // Quotes are escaped while the non-ASCII character is written through as it is.
  EXPECT_EQ(menu_action_for("open_recent::\"quoted\" \u00e9"), recent("\"\\\"quoted\\\" \u00e9\""));
  EXPECT_EQ(menu_action_for("app_quit").kind, MenuAction::Kind::quit);
  // Near misses get no action: a shortened prefix, the wrong case, a trailing space, or text
  // before the prefix.
  for (const char* id : {"about", "recent_empty", "open_recent:", "open_recent", "", "FILE_NEW",
                         "file_new ", "xopen_recent::a"}) {
    EXPECT_EQ(menu_action_for(id), MenuAction{}) << id;
  }
}

}  // namespace
}  // namespace korvanel::interface::menu

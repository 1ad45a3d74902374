/*
 * Checks plugin_window_app against a recording app handle. With nothing registered it fails with
 * the app not-managed text. With only the application registered it returns a copy with null
 * prefs. A store registered later is picked up, while the dispatcher and the window shell are
 * kept.
 */
#include "korvanel/interface/plugin_window_commands/plugin_window_app.h"

#include <gtest/gtest.h>

#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "recording_app_handle.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

TEST(PluginWindowApp, TheManagedApplicationJoinedWithThePlacementStore) {
  testing::RecordingAppHandle handle;
  EXPECT_EQ(plugin_window_app(handle, "plugin_window_open").error(),
            dispatch::state_not_managed_text("plugin_window_open", "app"));

  auto dispatcher = platform::build_main_thread_dispatcher();
  auto windows = std::make_shared<infra::plugin::EditorWindowShell>(dispatcher);
  handle.registry().manage(std::make_shared<infra::plugin::PluginWindowApp>(
      infra::plugin::PluginWindowApp{dispatcher, windows, nullptr, nullptr}));
  auto without_store = plugin_window_app(handle, "plugin_window_open");
  ASSERT_TRUE(without_store) << without_store.error();
  // Pointer equality shows the copy shares the managed window shell rather than making its own.
  EXPECT_EQ(without_store->windows, windows);
  EXPECT_EQ(without_store->prefs, nullptr);

  // The set-up registers the store late; later calls find it.
  auto store = std::make_shared<infra::plugin::PluginWindowPrefsStore>(handle.root() / "p.json");
  handle.registry().manage(store);
  auto with_store = plugin_window_app(handle, "plugin_window_open");
  ASSERT_TRUE(with_store) << with_store.error();
  EXPECT_EQ(with_store->prefs, store);
  EXPECT_EQ(with_store->main_thread, dispatcher);
}

}  // namespace
}  // namespace korvanel::interface::plugin_window_commands

/*
 * Tests the command bodies directly, without dispatch or a display. A fake gate stands in for the
 * engine's: shared entry fails while its mutex is held exclusively or writer_waiting is set, the
 * two ways a reset shows itself. The fixture builds a window application on the current thread
 * with no prefs, an empty registry and a scratch folder for the placement file. The cases cover
 * the refusals and registry texts of open and attach, and the success of close, detach and header
 * state. They also cover the placement store's bounds and file, and JSON decoding of the argument
 * structs.
 */
#include "korvanel/interface/plugin_window_commands/plugin_window_commands.h"

#include <gtest/gtest.h>

#include <shared_mutex>

#include "daw/core/json/io.h"
#include "daw/core/runtime_id.h"
#include "scratch_dir.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

// The engine's gate as a reset holds it: exclusively, or waiting for it.
class FakeRuntimeGate final : public ProjectRuntimeGate {
 public:
  // writer_waiting is checked first, so a waiting reset refuses even when the mutex is free.
  // Otherwise try_lock_shared fails only while the mutex is held exclusively.
  bool try_enter_shared() override { return !writer_waiting && mutex.try_lock_shared(); }
  void leave_shared() override { mutex.unlock_shared(); }
  std::shared_mutex mutex;
  bool writer_waiting = false;
};

class PluginWindowCommandsTest : public ::testing::Test {
 protected:
  // Built on this thread, which is the main thread: every step runs at once, and without
  // windows none touches the toolkit.
  std::shared_ptr<platform::GlibMainThreadDispatcher> dispatcher =
      std::make_shared<platform::GlibMainThreadDispatcher>();
  PluginWindowApp app{dispatcher, std::make_shared<infra::plugin::EditorWindowShell>(dispatcher),
                      nullptr, nullptr};
  PluginWindowRegistry registry;
  FakeRuntimeGate gate;
  testing::ScratchDir folder{"window-commands"};
};

TEST_F(PluginWindowCommandsTest, RefusalsOfTheOpenAndAttach) {
  // A reset holds the gate, or waits for it: refused at once, nothing looked at.
  gate.mutex.lock();
  EXPECT_EQ(plugin_window_open_body(gate, registry, app, "inst-a").error(),
            "project runtime reset/teardown is in progress");
  EXPECT_EQ(plugin_inline_attach_body(gate, registry, app, {"inst-a", 0, 0, 100, 100}).error(),
            "project runtime reset/teardown is in progress");
  gate.mutex.unlock();
  // The mutex is free here; only the flag causes the refusal.
  gate.writer_waiting = true;
  EXPECT_EQ(plugin_window_open_body(gate, registry, app, "inst-a").error(),
            "project runtime reset/teardown is in progress");
  gate.writer_waiting = false;

  // Unknown instances: the open names the page's id, the attach the registry's.
  EXPECT_EQ(plugin_window_open_body(gate, registry, app, "never-created").error(),
            "plugin not registered: never-created");
  // The expected id is built with the same conversion the body uses, so no id value is written
  // into the test.
  EXPECT_EQ(plugin_inline_attach_body(gate, registry, app, {"never-created", 0, 0, 100, 100})
                .error(),
            "audio io error: plugin not registered: AudioSourceId(" +
                std::to_string(daw::runtime_id_from_str("never-created")) + ")");
  // The gate was left each time: a reset can take it now.
  EXPECT_TRUE(gate.mutex.try_lock());
  gate.mutex.unlock();

  // Registered, but no main window: the registry's text.
  registry.register_instance(daw::runtime_id_from_str("inst-b"), "inst-b", "track", nullptr);
  EXPECT_EQ(plugin_inline_attach_body(gate, registry, app, {"inst-b", 0, 0, 100, 100}).error(),
            "audio io error: main window not found");
  EXPECT_EQ(plugin_window_open_body(gate, registry, app, "inst-b").error(),
            "audio io error: plugin has no GUI (detach_view_factory returned None)");
}

TEST_F(PluginWindowCommandsTest, CloseDetachAndHeaderStateAnswerNull) {
  // Unknown ids succeed: close returns before the window layer, and the registry's detach answers
  // success.
  EXPECT_TRUE(plugin_window_close_body(registry, app, "never-created"));
  EXPECT_TRUE(plugin_inline_detach_body(registry, app, "never-created"));
  registry.register_instance(daw::runtime_id_from_str("inst-c"), "inst-c", "track", nullptr);
  // A registered instance with no window still closes and detaches without error.
  EXPECT_TRUE(plugin_window_close_body(registry, app, "inst-c"));
  EXPECT_TRUE(plugin_inline_detach_body(registry, app, "inst-c"));
  // Header state is only posted; with no windows nothing reacts, and the body answers success.
  EXPECT_TRUE(plugin_window_set_header_state_body(
      app, {"inst-c", {"Title", "Learn", "Clear", true, false}}));
}

TEST_F(PluginWindowCommandsTest, Preferences) {
  // The file is not written until a placement is accepted, as the exists check below shows.
  auto store = PluginWindowPrefsStore::open_file(folder / "plugin_window_prefs.json");
  EXPECT_EQ(*plugin_window_get_preferences_body(*store, "inst-p"), std::nullopt);
  // Absence serialises to JSON null, which is what the page receives.
  EXPECT_EQ(daw::json::to_compact(*plugin_window_get_preferences_body(*store, "inst-p")), "null");
  // Each case breaks one bound: zero width, x of -32001, height of 16384. The text repeats all
  // four values.
  const std::vector<std::pair<PluginWindowSetPreferencesArgs, std::string>> refused = {
      {{"inst-p", 0, 0, 0, 600}, "out of reasonable bounds: x=0 y=0 w=0 h=600"},
      {{"inst-p", -32001, 5, 800, 600}, "out of reasonable bounds: x=-32001 y=5 w=800 h=600"},
      {{"inst-p", 0, 0, 800, 16384}, "out of reasonable bounds: x=0 y=0 w=800 h=16384"},
  };
  for (const auto& [args, text] : refused) {
    EXPECT_EQ(plugin_window_set_preferences_body(*store, args).error(), text);
  }
  EXPECT_EQ(*plugin_window_get_preferences_body(*store, "inst-p"), std::nullopt);
  // The refusals wrote nothing; the file still does not exist.
  EXPECT_FALSE(std::filesystem::exists(store->path()));

  // A negative x within bounds is accepted.
  ASSERT_TRUE(plugin_window_set_preferences_body(*store, {"inst-p", -40, 10, 640, 480}));
  const auto got = plugin_window_get_preferences_body(*store, "inst-p");
  EXPECT_EQ(*got, (PluginWindowPrefs{-40, 10, 640, 480}));
  EXPECT_EQ(daw::json::to_compact(*got), R"({"x":-40,"y":10,"width":640,"height":480})");
  // A store reopened on the same path reads the placement, so it was written to the file, not only
  // kept in memory.
  EXPECT_EQ(PluginWindowPrefsStore::open_file(store->path())->get("inst-p"),
            (PluginWindowPrefs{-40, 10, 640, 480}));
}

// The argument structs decode from the page's camelCase JSON objects.
TEST(PluginWindowCommandArgs, DecodedFromThePagesObjects) {
  const auto attach = daw::json::read_text<PluginInlineAttachArgs>(
      R"({"instanceId":"inst","x":10.5,"y":-2,"width":400,"height":300})");
  ASSERT_TRUE(attach) << attach.error();
  EXPECT_EQ(*attach, (PluginInlineAttachArgs{"inst", 10.5, -2, 400, 300}));
  const auto header = daw::json::read_text<PluginWindowHeaderStateArgs>(
      R"({"instanceId":"inst","state":{"title":"T","learnTitle":"L","clearTitle":"C",)"
      R"("learnActive":true,"clearEnabled":false}})");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->state, (PluginHeaderState{"T", "L", "C", true, false}));
  const auto prefs = daw::json::read_text<PluginWindowSetPreferencesArgs>(
      R"({"instanceId":"inst","x":-5,"y":6,"width":7,"height":8})");
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(*prefs, (PluginWindowSetPreferencesArgs{"inst", -5, 6, 7, 8}));
  // Mistyped or missing: refused by the reader.
  EXPECT_FALSE(daw::json::read_text<PluginWindowSetPreferencesArgs>(
      R"({"instanceId":"inst","x":-5,"y":6,"width":-7,"height":8})"));
  // A numeric instanceId is refused rather than turned into text.
  EXPECT_FALSE(daw::json::read_text<PluginWindowInstanceArgs>(R"({"instanceId":3})"));
  // Attach needs all five fields; a partial object is refused.
  EXPECT_FALSE(daw::json::read_text<PluginInlineAttachArgs>(R"({"instanceId":"i","x":1})"));
}

}  // namespace
}  // namespace korvanel::interface::plugin_window_commands

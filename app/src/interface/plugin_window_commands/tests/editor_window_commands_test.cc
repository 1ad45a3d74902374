/*
 * Tests the two engine-bound commands through the command harness, which resolves states and
 * decodes JSON arguments as the command table does. The fixture manages the registry and the audio
 * state, and manage_app adds a window application on demand, so a case can run with or without it.
 * The cases cover refusal while a reset holds or waits for the operation lock, and the registry's
 * answers for unknown instances. They also check that the gate is left afterwards, and the order
 * in which missing states and bad arguments are reported.
 */
#include "korvanel/interface/plugin_window_commands/editor_window_commands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "command_harness.h"
#include "daw/core/runtime_id.h"
#include "korvanel/interface/dispatch/frame_texts.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

constexpr std::string_view kOpen = R"({"instanceId":"inst-a"})";
// Valid attach arguments; y is fractional because attach takes doubles.
constexpr std::string_view kAttach =
    R"({"instanceId":"inst-a","x":10,"y":20.5,"width":300,"height":200})";

class EditorWindowCommands : public ::testing::Test {
 protected:
  EditorWindowCommands() {
    harness.manage(registry);
    harness.manage(audio);
  }
  void manage_app() {
    // Built on this thread: no loop runs here, and no step of these cases reaches a window.
    auto dispatcher = platform::build_main_thread_dispatcher();
    harness.manage(std::make_shared<PluginWindowApp>(PluginWindowApp{
        dispatcher, std::make_shared<infra::plugin::EditorWindowShell>(dispatcher), nullptr,
        nullptr}));
  }

  testing::CommandHarness harness;
  std::shared_ptr<PluginWindowRegistry> registry = std::make_shared<PluginWindowRegistry>();
  std::shared_ptr<runtime::AudioEngineState> audio =
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries());
};

TEST_F(EditorWindowCommands, RegisteredAndRefusedWhileTheRuntimeIsReset) {
  manage_app();
  // Each command is run through all three lock situations.
  for (const auto& [name, args] : {std::pair{"plugin_window_open", kOpen},
                                   std::pair{"plugin_inline_attach", kAttach}}) {
    SCOPED_TRACE(name);
    {
      // A reset holds the runtime transition lock exclusively.
      const std::unique_lock reset(audio->operation_lock());
      EXPECT_EQ(harness.call(name, args).error(), "project runtime reset/teardown is in progress");
    }
    {
      // A reset waits for it: refused all the same, without waiting.
      audio->exclusive_operation_requests() += 1;
      EXPECT_EQ(harness.call(name, args).error(), "project runtime reset/teardown is in progress");
      // The count is put back so the shared-lock step below sees no waiting reset.
      audio->exclusive_operation_requests() -= 1;
    }
    // Creation, removal and teardown hold it shared: no refusal on that account.
    const std::shared_lock change(audio->operation_lock());
    // EXPECT_NE only rules out the reset text; the call still fails, since inst-a is not
    // registered.
    EXPECT_NE(harness.call(name, args).error(), "project runtime reset/teardown is in progress");
  }
}

TEST_F(EditorWindowCommands, AnswersOfTheRegistry) {
  manage_app();
  EXPECT_EQ(harness.call("plugin_window_open", kOpen).error(), "plugin not registered: inst-a");
  // Attach's text comes from the registry and names the audio source id derived from inst-a, not
  // the page's string.
  EXPECT_EQ(harness.call("plugin_inline_attach", kAttach).error(),
            "audio io error: plugin not registered: " +
                infra::plugin::audio_source_id_text(daw::runtime_id_from_str("inst-a")));
  // The gate was left each time: a reset takes it at once.
  EXPECT_TRUE(audio->operation_lock().try_lock());
  audio->operation_lock().unlock();
}

TEST_F(EditorWindowCommands, ArgumentsAndStatesInTheirOrder) {
  // Before manage_app the registry and audio are managed but the app is not, so app is the missing
  // key.
  EXPECT_EQ(harness.call("plugin_window_open", kOpen).error(),
            dispatch::state_not_managed_text("plugin_window_open", "app"));
  manage_app();
  // With every state present, an attach lacking y, width and height fails in decoding; only the
  // invalid args prefix is checked.
  EXPECT_EQ(harness.call("plugin_inline_attach", R"({"instanceId":"inst-a","x":1})").error()
                .rfind("invalid args", 0),
            0u);
  testing::CommandHarness bare;
  // With nothing managed, windowRegistry is reported first, so the registry is looked up before
  // the app.
  EXPECT_EQ(bare.call("plugin_window_open", kOpen).error(),
            dispatch::state_not_managed_text("plugin_window_open", "windowRegistry"));
  bare.manage(std::make_shared<PluginWindowRegistry>());
  // Once the registry is managed, audio is reported next, still ahead of the app.
  EXPECT_EQ(bare.call("plugin_inline_attach", kAttach).error(),
            dispatch::state_not_managed_text("plugin_inline_attach", "audio"));
}

}  // namespace
}  // namespace korvanel::interface::plugin_window_commands

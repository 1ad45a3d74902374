// The synchronous editor window commands through the whole command table, without a display:
// the order of their states, the placement store with its bounds and its file, the header
// state posted, close and detach of instances that have no window, and every bad argument.

#include "korvanel/interface/plugin_window_commands/window_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "command_harness.h"
#include "korvanel/infra/plugin/editor_window_shell.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "scratch_dir.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

using dispatch::state_not_managed_text;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

// Each command looks up its state before decoding arguments, so empty or mistyped arguments still
// yield the not-managed text.
TEST(WindowCommands, StatesComeBeforeTheArguments) {
  CommandHarness harness;
  // Pairs each command with the state key it needs first: store for preferences, windowRegistry
  // for close and detach.
  struct Case {
    const char* command;
    const char* key;
  };
  // Whatever the arguments, the missing state answers first.
  for (const Case& c : {Case{"plugin_window_set_preferences", "store"},
                        Case{"plugin_window_get_preferences", "store"},
                        Case{"plugin_window_close", "windowRegistry"},
                        Case{"plugin_inline_detach", "windowRegistry"}}) {
    // One empty object and one with wrong types; neither is decoded, because the state check fails
    // first.
    for (const char* arguments : {"{}", R"({"instanceId":5,"x":"left"})"}) {
      SCOPED_TRACE(std::string(c.command) + " " + arguments);
      const auto answer = harness.call(c.command, arguments);
      // rejected() confirms the call failed, so a matching error text cannot come from a resolved
      // answer.
      ASSERT_TRUE(answer.rejected());
      EXPECT_EQ(answer.error(), state_not_managed_text(c.command, c.key));
    }
  }
  // With the registry but no window application: the application's turn, once the
  // arguments are read.
  harness.manage(std::make_shared<PluginWindowRegistry>());
  // A valid id is sent so decoding passes and the app lookup is what fails.
  EXPECT_EQ(harness.call("plugin_window_close", R"({"instanceId":"a"})").error(),
            state_not_managed_text("plugin_window_close", "app"));
  // Header state needs no registry, so it goes straight to the app lookup; its state here is in
  // array form.
  EXPECT_EQ(harness
                .call("plugin_window_set_header_state",
                      R"({"instanceId":"a","state":["t","l","c",false,true]})")
                .error(),
            state_not_managed_text("plugin_window_set_header_state", "app"));
}

class WindowCommandsTest : public ::testing::Test {
 protected:
  // Store, registry and application are all managed, so each command reaches its body.
  WindowCommandsTest() {
    harness_.manage(store_);
    harness_.manage(registry_);
    auto dispatcher = platform::build_main_thread_dispatcher();
    harness_.manage(std::make_shared<PluginWindowApp>(
        PluginWindowApp{dispatcher, std::make_shared<infra::plugin::EditorWindowShell>(dispatcher),
                        nullptr, nullptr}));
  }

  // Builds the set call from numbers. Width and height are long long so values outside u32 could
  // be sent. Returns the JSON answer, or error: followed by the text.
  std::string set(int x, int y, long long width, long long height) {
    const auto answer =
        harness_.call("plugin_window_set_preferences",
                      R"({"instanceId":"inst-1","x":)" + std::to_string(x) + R"(,"y":)" +
                          std::to_string(y) + R"(,"width":)" + std::to_string(width) +
                          R"(,"height":)" + std::to_string(height) + "}");
    return answer.resolved() ? answer.json() : "error: " + answer.error();
  }
  // Reads the placement for id, inst-1 by default, in the same answer-or-error form.
  std::string get(const char* id = "inst-1") {
    const auto answer = harness_.call("plugin_window_get_preferences",
                                      std::string(R"({"instanceId":")") + id + R"("})");
    return answer.resolved() ? answer.json() : "error: " + answer.error();
  }

  // Declared before store_, so the folder exists when store_ is initialised with a path inside it.
  ScratchDir dir_{"window-commands"};
  CommandHarness harness_;
  std::shared_ptr<PluginWindowPrefsStore> store_ =
      PluginWindowPrefsStore::open_file(dir_ / "plugin_window_prefs.json");
  std::shared_ptr<PluginWindowRegistry> registry_ = std::make_shared<PluginWindowRegistry>();
};

TEST_F(WindowCommandsTest, PreferencesWithinTheBoundsAreStoredAndReadBackFromTheFile) {
  EXPECT_EQ(get(), "null");
  // The extreme accepted values, x of -32000 and width of 16383, are stored; a successful set
  // answers null.
  EXPECT_EQ(set(-32000, 20, 16383, 600), "null");
  EXPECT_EQ(get(), R"({"x":-32000,"y":20,"width":16383,"height":600})");
  // Outside the bounds: refused with the four values, nothing about the entry changes.
  struct Case {
    int x, y;
    long long width, height;
    const char* error;
  };
  // Each case crosses one bound: width 16384, x -40000, y 32001, zero width, zero height.
  for (const Case& c :
       {Case{10, 20, 16384, 600, "out of reasonable bounds: x=10 y=20 w=16384 h=600"},
        Case{-40000, 0, 100, 100, "out of reasonable bounds: x=-40000 y=0 w=100 h=100"},
        Case{0, 32001, 100, 100, "out of reasonable bounds: x=0 y=32001 w=100 h=100"},
        Case{0, 0, 0, 100, "out of reasonable bounds: x=0 y=0 w=0 h=100"},
        Case{0, 0, 100, 0, "out of reasonable bounds: x=0 y=0 w=100 h=0"}}) {
    EXPECT_EQ(set(c.x, c.y, c.width, c.height), std::string("error: ") + c.error);
  }
  // The stored placement is unchanged by the five refusals.
  EXPECT_EQ(get(), R"({"x":-32000,"y":20,"width":16383,"height":600})");
  // The file holds the placement: a store opened on it again answers the same.
  const auto reopened = PluginWindowPrefsStore::open_file(dir_ / "plugin_window_prefs.json");
  // A fresh store reads the same values from the file.
  ASSERT_TRUE(reopened->get("inst-1"));
  EXPECT_EQ(*reopened->get("inst-1"), (infra::plugin::PluginWindowPrefs{-32000, 20, 16383, 600}));
  // An id never stored stays null.
  EXPECT_EQ(get("never-stored"), "null");
}

TEST(WindowPreferencesFile, AnEntryOutOfRangeInTheFileIsAnsweredAsNull) {
  ScratchDir dir("window-prefs-file");
  const auto file = dir / "plugin_window_prefs.json";
  // The file is written directly, bypassing set's bounds check, with a zero-height entry beside a
  // valid one.
  dir.write("plugin_window_prefs.json",
            infra::plugin::write_plugin_window_prefs(
                {{"flat", {5, 6, 300, 0}}, {"fine", {5, 6, 300, 200}}}));
  CommandHarness harness;
  // Only the store is managed; get_preferences needs no other state.
  harness.manage(PluginWindowPrefsStore::open_file(file));
  // The out-of-range entry is answered as null rather than as an error, while the valid entry
  // beside it is read normally.
  EXPECT_EQ(harness.call("plugin_window_get_preferences", R"({"instanceId":"flat"})").json(),
            "null");
  EXPECT_EQ(harness.call("plugin_window_get_preferences", R"({"instanceId":"fine"})").json(),
            R"({"x":5,"y":6,"width":300,"height":200})");
}

TEST_F(WindowCommandsTest, CloseDetachAndHeaderStateOfAnInstanceWithoutAWindowAnswerNull) {
  // nobody is not registered, so close and detach succeed as no-ops and answer null.
  for (const char* command : {"plugin_window_close", "plugin_inline_detach"}) {
    SCOPED_TRACE(command);
    const auto answer = harness_.call(command, R"({"instanceId":"nobody"})");
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "null");
  }
  // Posted to the main thread and answered at once; the object and the array form alike.
  for (
      const char* state :
      {R"({"title":"Comp","learnTitle":"Learn","clearTitle":"Clear","learnActive":true,"clearEnabled":false})",
       R"(["Comp","Learn","Clear",true,false])"}) {
    const auto answer =
        harness_.call("plugin_window_set_header_state",
                      std::string(R"({"instanceId":"nobody","state":)") + state + "}");
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "null");
  }
  // None of these calls recorded an event on the harness's app.
  EXPECT_TRUE(harness_.app().events().empty());
}

TEST_F(WindowCommandsTest, BadArgumentsAreRefusedWithTheirTextsAndChangeNothing) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* error;
  };
  // Each case fails one check: a missing key, a float for i32, a value beyond i32, a negative u32,
  // a null or integer instanceId, or a header state with a string boolean, a missing field or a
  // four-element array. Each text names the argument, then the command, then the reader's message.
  const Case cases[] = {
      {"plugin_window_set_preferences", R"({"x":1,"y":2,"width":3,"height":4})",
       "invalid args `instanceId` for command `plugin_window_set_preferences`: command "
       "plugin_window_set_preferences missing required key instanceId"},
      {"plugin_window_set_preferences",
       R"({"instanceId":"inst-1","x":1.5,"y":2,"width":3,"height":4})",
       "invalid args `x` for command `plugin_window_set_preferences`: invalid type: floating "
       "point `1.5`, expected i32"},
      {"plugin_window_set_preferences",
       R"({"instanceId":"inst-1","x":1,"y":2147483648,"width":3,"height":4})",
       "invalid args `y` for command `plugin_window_set_preferences`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"plugin_window_set_preferences",
       R"({"instanceId":"inst-1","x":1,"y":2,"width":-3,"height":4})",
       "invalid args `width` for command `plugin_window_set_preferences`: invalid value: "
       "integer `-3`, expected u32"},
      {"plugin_window_set_preferences", R"({"instanceId":"inst-1","x":1,"y":2,"width":3})",
       "invalid args `height` for command `plugin_window_set_preferences`: command "
       "plugin_window_set_preferences missing required key height"},
      {"plugin_window_get_preferences", R"({"instanceId":null})",
       "invalid args `instanceId` for command `plugin_window_get_preferences`: invalid type: "
       "null, expected a string"},
      {"plugin_window_close", "{}",
       "invalid args `instanceId` for command `plugin_window_close`: command "
       "plugin_window_close missing required key instanceId"},
      {"plugin_inline_detach", R"({"instanceId":7})",
       "invalid args `instanceId` for command `plugin_inline_detach`: invalid type: integer "
       "`7`, expected a string"},
      {"plugin_window_set_header_state", R"({"instanceId":"a"})",
       "invalid args `state` for command `plugin_window_set_header_state`: command "
       "plugin_window_set_header_state missing required key state"},
      {"plugin_window_set_header_state",
       R"({"instanceId":"a","state":{"title":"t","learnTitle":"l","clearTitle":"c","learnActive":"true","clearEnabled":false}})",
       "invalid args `state` for command `plugin_window_set_header_state`: invalid type: "
       "string \"true\", expected a boolean"},
      {"plugin_window_set_header_state",
       R"({"instanceId":"a","state":{"title":"t","learnTitle":"l","clearTitle":"c","learnActive":true}})",
       "invalid args `state` for command `plugin_window_set_header_state`: missing field "
       "`clearEnabled`"},
      {"plugin_window_set_header_state", R"({"instanceId":"a","state":["t","l","c",true]})",
       "invalid args `state` for command `plugin_window_set_header_state`: invalid length 4, "
       "expected struct PluginHeaderState with 5 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    const auto answer = harness_.call(c.command, c.arguments);
    // On an unexpected success the JSON answer is printed to show what was returned.
    ASSERT_TRUE(answer.rejected()) << answer.json();
    EXPECT_EQ(answer.error(), c.error);
  }
  // No refused call stored anything: there is no placement and no file.
  EXPECT_EQ(get(), "null");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin_window_prefs.json"));
}

}  // namespace
}  // namespace korvanel::interface::plugin_window_commands

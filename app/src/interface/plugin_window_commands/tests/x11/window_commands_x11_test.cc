// The synchronous editor window commands through the command table against real windows:
// the header state reaching an open window, a close by command with "plugin:window-closed",
// an inline editor detached from the main window, placements through the real file.

#include "command_harness.h"
#include "korvanel/infra/plugin/plugin_host_window.h"
#include "korvanel/interface/plugin_window_commands/window_commands.h"
#include "registry_fixture.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

using namespace korvanel::testing;
using infra::plugin::inline_window_label;
using infra::plugin::own_window_label;

// The aliasing constructor with an empty owner gives a shared_ptr that points at the object but
// owns nothing, so the harness never deletes the fixture's member; the object must outlive the
// harness's use of it.
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

class WindowCommandsX11Test : public RegistryTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the registry, app and prefs exist before they are handed to the
    // harness.
    RegistryTest::SetUp();
    harness.manage(borrowed(registry));
    // The harness gets a PluginWindowApp made from the fixture's app rather than a borrowed
    // pointer.
    harness.manage(std::make_shared<PluginWindowApp>(app));
    harness.manage(prefs);
  }

  // The GTK thread runs the loop while a worker calls, as the shell's command thread does.
  CallAnswer call(std::string_view name, std::string arguments) {
    return from_worker([&] { return harness.call(name, arguments); });
  }

  CommandHarness harness;
};

TEST_F(WindowCommandsX11Test, HeaderStateThenCloseByCommand) {
  const std::uint64_t id = add("inst-x11");
  // The window is opened through the fixture, so only the header and close calls go through the
  // command table.
  ASSERT_TRUE(open(id));
  ASSERT_NE(window(own_window_label(id)), nullptr);
  const auto header = call("plugin_window_set_header_state",
                           R"({"instanceId":"inst-x11","state":{"title":"Comp 1",)"
                           R"("learnTitle":"Learn","clearTitle":"Clear","learnActive":true,)"
                           R"("clearEnabled":false}})");
  ASSERT_TRUE(header.resolved()) << header.error();
  // A command that succeeds with nothing to return answers the JSON text null.
  EXPECT_EQ(header.json(), "null");
  EXPECT_TRUE(pump_until([&] {
    const auto shown = infra::plugin::plugin_header_shown("inst-x11");
    // learnActive true shows as the learn title with a filled circle and a space in front;
    // clearEnabled false reaches the window as a disabled clear button.
    return shown && shown->label == "Comp 1" && shown->learn == "\u25CF Learn" &&
           shown->clear == "Clear" && !shown->clear_enabled;
  })) << "the header state did not reach the window";

  const auto closed = call("plugin_window_close", R"({"instanceId":"inst-x11"})");
  ASSERT_TRUE(closed.resolved()) << closed.error();
  EXPECT_EQ(closed.json(), "null");
  ASSERT_TRUE(pump_until([&] { return window(own_window_label(id)) == nullptr; }));
  // Exactly one event, carrying only the instance id.
  EXPECT_EQ(events_named("plugin:window-closed"),
            (std::vector<PageEvent>{{"plugin:window-closed", R"({"instanceId":"inst-x11"})"}}));
  // Closed again: nothing to close, null.
  EXPECT_EQ(call("plugin_window_close", R"({"instanceId":"inst-x11"})").json(), "null");
}

TEST_F(WindowCommandsX11Test, InlineDetachFromTheMainWindow) {
  const std::uint64_t id = add("inst-inline");
  // The inline editor is attached straight through the registry, so only the detach is exercised
  // as a command.
  ASSERT_TRUE(from_worker([&] { return registry.attach_inline(app, id, {10, 20, 300, 200}); }));
  ASSERT_TRUE(pump_until([&] { return window(inline_window_label(id)) != nullptr; }));
  const auto detached = call("plugin_inline_detach", R"({"instanceId":"inst-inline"})");
  ASSERT_TRUE(detached.resolved()) << detached.error();
  EXPECT_EQ(detached.json(), "null");
  EXPECT_TRUE(pump_until([&] { return window(inline_window_label(id)) == nullptr; }));
  // One close, for the inline view only.
  EXPECT_EQ(log->closes.load(), 1);
  // Detaching the inline editor leaves the main window in place.
  EXPECT_NE(window("main"), nullptr);
  // Detached again, and for an instance never attached: null.
  EXPECT_EQ(call("plugin_inline_detach", R"({"instanceId":"inst-inline"})").json(), "null");
  EXPECT_EQ(call("plugin_inline_detach", R"({"instanceId":"nobody"})").json(), "null");
}

TEST_F(WindowCommandsX11Test, PlacementsWrittenToTheFileAndReadBack) {
  const auto set = call("plugin_window_set_preferences",
                        R"({"instanceId":"inst-prefs","x":120,"y":-40,"width":640,"height":480})");
  ASSERT_TRUE(set.resolved()) << set.error();
  EXPECT_EQ(call("plugin_window_get_preferences", R"({"instanceId":"inst-prefs"})").json(),
            R"({"x":120,"y":-40,"width":640,"height":480})");
  // The store is opened afresh from its path, showing the placement reached the file and not only
  // the store held by the harness.
  const auto reopened = infra::plugin::PluginWindowPrefsStore::open_file(prefs->path());
  ASSERT_TRUE(reopened->get("inst-prefs"));
  EXPECT_EQ(*reopened->get("inst-prefs"), (infra::plugin::PluginWindowPrefs{120, -40, 640, 480}));
}

}  // namespace
}  // namespace korvanel::interface::plugin_window_commands

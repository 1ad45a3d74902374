// Saved states reaching a new instance, and the structured text of a plug-in error.

#include "daw/plugin_api/plugin_error_text.h"
#include "daw/plugin_api/plugin_state_blobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_plugins.h"

namespace daw::plugin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records the state calls it gets; `refuse` makes them fail.
class StateRecorder : public korvanel::testing::FakePlugin {
 public:
  // Names of the state methods, in the order they were called.
  std::vector<std::string> calls;
  // The bundle given to restore_state_bundle, kept so tests can check that both blobs reached it.
  std::optional<PluginStateBundle> bundle;
  std::optional<Bytes> controller;
  // When set, restore_state_bundle and set_controller_state record the call and then fail with
  // this error.
  std::optional<PluginError> refuse;

  Expected<void, PluginError> restore_state_bundle(const PluginStateBundle& given) override {
    calls.push_back("restore_state_bundle");
    bundle = given;
    if (refuse) return Unexpected(*refuse);
    return {};
  }
  Expected<void, PluginError> set_controller_state(std::span<const std::uint8_t> state) override {
    calls.push_back("set_controller_state");
    controller = Bytes(state.begin(), state.end());
    if (refuse) return Unexpected(*refuse);
    return {};
  }
  // set_state records the call too, so any use of it would show in calls and fail the comparison.
  Expected<void, PluginError> set_state(std::span<const std::uint8_t>) override {
    calls.push_back("set_state");
    return {};
  }
};

TEST(ApplyPluginStateBlobs, EachCombinationMakesItsCall) {
  struct Case {
    std::optional<Bytes> component;
    std::optional<Bytes> controller;
    std::vector<std::string> calls;
  };
  // A component blob goes through restore_state_bundle, carrying the controller blob if there is
  // one; a controller blob alone goes through set_controller_state; with neither, no call is made
  // and the apply still succeeds.
  const Case cases[] = {
      {Bytes{1, 2, 3}, Bytes{9}, {"restore_state_bundle"}},
      {Bytes{1, 2, 3}, std::nullopt, {"restore_state_bundle"}},
      {std::nullopt, Bytes{9, 8}, {"set_controller_state"}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    StateRecorder instance;
    ASSERT_TRUE(apply_plugin_state_blobs(instance, c.component, c.controller));
    EXPECT_EQ(instance.calls, c.calls);
    if (c.component) {
      ASSERT_TRUE(instance.bundle);
      EXPECT_EQ(instance.bundle->component, *c.component);
      EXPECT_EQ(instance.bundle->controller, c.controller);
    } else if (c.controller) {
      EXPECT_EQ(instance.controller, c.controller);
    }
  }
}

TEST(ApplyPluginStateBlobs, TheInstancesErrorComesBackUnchanged) {
  const PluginError refusal{"setState answered kResultFalse", PluginErrorKind::StateFailed};
  // Both paths, bundle and controller-only, must hand the instance's error back as it was.
  for (const bool with_component : {true, false}) {
    StateRecorder instance;
    instance.refuse = refusal;
    const auto applied = apply_plugin_state_blobs(
        instance, with_component ? std::optional<Bytes>(Bytes{1}) : std::nullopt, Bytes{2});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), refusal);
  }
}

TEST(PluginErrorDebugText, KindAndEscapedMessage) {
  struct Case {
    PluginError error;
    std::string text;
  };
  // Quotes and backslashes in the message are escaped, an empty message still shows its quotes,
  // and non-ASCII letters pass through unescaped.
  const Case cases[] = {
      {{"plug-in gone", PluginErrorKind::NotFound},
       R"(PluginError { kind: NotFound, message: "plug-in gone" })"},
      {{R"(say "hi" in C:\vst)", PluginErrorKind::StateFailed},
       R"(PluginError { kind: StateFailed, message: "say \"hi\" in C:\\vst" })"},
      {{"", PluginErrorKind::Other}, R"(PluginError { kind: Other, message: "" })"},
      {{"ünïcode stays", PluginErrorKind::ActivateFailed},
       R"(PluginError { kind: ActivateFailed, message: "ünïcode stays" })"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plugin_error_debug_text(c.error), c.text);
}

}  // namespace
}  // namespace daw::plugin

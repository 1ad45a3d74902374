/*
 * Tests PluginInstanceHolder, which owns one plug-in instance under a label naming its owner and
 * decides on destruction what becomes of it. A FakePlugin's probe, taken before the instance is
 * moved in, outlives it and records whether it was released and how many destroy calls it got,
 * while LogCapture collects the log lines. A main-thread-owned instance dropped without teardown
 * gets one labelled log line and is never released; any other instance, or one torn down first, is
 * released with no line.
 */
#include "daw/plugin_api/plugin_instance_holder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daw/core/log.h"
#include "test_plugins.h"

namespace daw::plugin {
namespace {

using korvanel::testing::FakePlugin;

// The holder's label starts this text, so each test that expects it passes the same label.
constexpr const char* kQuarantineLine =
    "[plugin] PluginEffectChain slot dropped a main-thread-owned plugin before explicit "
    "teardown; instance quarantined";

TEST(PluginInstanceHolder, MainThreadOwnedInstanceDroppedWithoutTeardownIsQuarantined) {
  LogCapture capture;
  auto plugin = std::make_unique<FakePlugin>(0, /*main_thread_owned=*/true);
  auto probe = plugin->probe();
  { PluginInstanceHolder holder(std::move(plugin), "PluginEffectChain slot"); }
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{kQuarantineLine}));
  EXPECT_FALSE(probe->released) << "a quarantined instance is never released";
  EXPECT_EQ(probe->destroy_calls, 0u);
}

TEST(PluginInstanceHolder, OtherInstancesAreReleasedWithoutALine) {
  LogCapture capture;
  auto plugin = std::make_unique<FakePlugin>();
  auto probe = plugin->probe();
  { PluginInstanceHolder holder(std::move(plugin), "PluginEffectChain slot"); }
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(probe->released);
}

TEST(PluginInstanceHolder, TornDownHoldersNeverPrintTheLine) {
  LogCapture capture;
  auto plugin = std::make_unique<FakePlugin>(0, /*main_thread_owned=*/true);
  auto probe = plugin->probe();
  {
    PluginInstanceHolder holder(std::move(plugin), "PluginEffectChain slot");
    holder.teardown();
    // A second teardown makes no second destroy call; destroy_calls stays at 1.
    holder.teardown();
    EXPECT_TRUE(holder.torn_down());
    EXPECT_TRUE(holder.has_instance()) << "the instance stays until the holder goes";
  }
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(probe->destroy_calls, 1u);
  EXPECT_TRUE(probe->released);
}

TEST(PluginInstanceHolder, OverwritingAHolderChecksTheInstanceItHeld) {
  LogCapture capture;
  PluginInstanceHolder holder(std::make_unique<FakePlugin>(0, true), "MidiProcessorChain slot");
  // Assigning a fresh empty holder runs the same check on the instance being replaced, which gives
  // the single line counted next.
  holder = PluginInstanceHolder("MidiProcessorChain slot");
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_FALSE(holder.has_instance());

  std::unique_ptr<PluginInstance> empty;
  // Calling quarantine_check directly on a null pointer logs nothing.
  quarantine_check(empty, "PluginInstrumentNode");
  EXPECT_EQ(capture.lines().size(), 1u) << "an empty holder has nothing to check";
}

}  // namespace
}  // namespace daw::plugin

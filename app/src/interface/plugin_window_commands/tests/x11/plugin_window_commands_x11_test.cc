// The commands' bodies reach real editor windows.
#include "korvanel/interface/plugin_window_commands/plugin_window_commands.h"

#include <shared_mutex>

#include "registry_fixture.h"

namespace korvanel::interface::plugin_window_commands {
namespace {

using namespace korvanel::testing;
using infra::plugin::inline_window_label;
using infra::plugin::own_window_label;

// A ProjectRuntimeGate over a public std::shared_mutex, so the bodies enter it only through the
// non-blocking shared pair while a test can take the same mutex exclusively, as a reset does.
class SharedMutexGate final : public ProjectRuntimeGate {
 public:
  // try_lock_shared returns false at once while an exclusive holder has the mutex, so an open
  // refused here fails instead of waiting.
  bool try_enter_shared() override { return mutex.try_lock_shared(); }
  void leave_shared() override { mutex.unlock_shared(); }
  std::shared_mutex mutex;
};

class WindowCommandsTest : public RegistryTest {
 protected:
  SharedMutexGate gate;
};

TEST_F(WindowCommandsTest, OpenCloseAttachDetach) {
  const std::uint64_t id = add("inst-cmd");
  ASSERT_TRUE(from_worker([&] { return plugin_window_open_body(gate, registry, app, "inst-cmd"); }));
  ASSERT_NE(window(own_window_label(id)), nullptr);
  // Opened again: focused, one view.
  ASSERT_TRUE(from_worker([&] { return plugin_window_open_body(gate, registry, app, "inst-cmd"); }));
  // The log counts views made; one after two opens shows the second open reused the existing
  // window.
  EXPECT_EQ(log->creates.load(), 1);
  ASSERT_TRUE(from_worker([&] { return plugin_window_close_body(registry, app, "inst-cmd"); }));
  // The window goes away on the GTK loop after the command returns, so the test pumps the loop
  // until it is gone.
  ASSERT_TRUE(pump_until([&] { return window(own_window_label(id)) == nullptr; }));
  EXPECT_EQ(events_named("plugin:window-closed"),
            (std::vector<PageEvent>{{"plugin:window-closed", R"({"instanceId":"inst-cmd"})"}}));

  ASSERT_TRUE(from_worker([&] {
    return plugin_inline_attach_body(gate, registry, app, {"inst-cmd", 10, 20, 300, 200});
  }));
  // The rect is checked in root coordinates: the requested x of 10 shows up there as 50, while the
  // width of 300 is kept as asked.
  EXPECT_TRUE(pump_until([&] {
    const std::uint64_t inline_xid = xid(inline_window_label(id));
    return inline_xid != 0 && root_rect(inline_xid).x == 50 && root_rect(inline_xid).width == 300;
  }));
  const auto too_small = from_worker([&] {
    return plugin_inline_attach_body(gate, registry, app, {"inst-cmd", 0, 0, 20, 30.5});
  });
  // The refusal text keeps the size as given, fractional height included: 20x30.5.
  EXPECT_EQ(too_small.error(), "audio io error: inline rect is too small: 20x30.5");
  ASSERT_TRUE(from_worker([&] { return plugin_inline_detach_body(registry, app, "inst-cmd"); }));
  EXPECT_TRUE(pump_until([&] { return window(inline_window_label(id)) == nullptr; }));
  // Two closes: the own window closed by command and the inline window detached.
  EXPECT_EQ(log->closes.load(), 2);
}

// A reset takes the gate exclusively: it waits for an open in progress to finish.
TEST_F(WindowCommandsTest, AResetWaitsForAnOpenInProgress) {
  const std::uint64_t id = add("inst-reset");
  // A 500 ms view creation keeps the open inside the shared gate long enough for the reset to
  // arrive while it runs.
  log->create_delay_ms = 500;
  auto opening = std::async(std::launch::async, [&] {
    return plugin_window_open_body(gate, registry, app, "inst-reset");
  });
  // Its window is built: the open holds the gate shared while its view is being made.
  ASSERT_TRUE(pump_until([&] { return window(own_window_label(id)) != nullptr; }));
  std::atomic<bool> open_done_first{false};
  auto reset = std::async(std::launch::async, [&] {
    // Blocks until the open's shared hold is released, then inspects the entry while no body can
    // enter.
    const std::unique_lock exclusive(gate.mutex);
    // The open recorded its editor before it left the gate.
    auto opened = registry.get_entry(id)->opened.lock();
    open_done_first = opened && (*opened)->has_value();
  });
  // The test thread keeps pumping the GTK loop while both futures finish, since the open needs the
  // loop to build its window; the wait is capped at 20 s.
  ASSERT_TRUE(pump_until([&] {
    return opening.wait_for(0ms) == std::future_status::ready &&
           reset.wait_for(0ms) == std::future_status::ready;
  }, 20s));
  EXPECT_TRUE(opening.get());
  reset.get();
  EXPECT_TRUE(open_done_first);
  EXPECT_NE(window(own_window_label(id)), nullptr);
}

}  // namespace
}  // namespace korvanel::interface::plugin_window_commands

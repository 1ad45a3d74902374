/*
 * Checks register_managed_state. After registration and freeze, each row it builds is found and
 * idle. The set-up hook may still add types of its own after the freeze. Registering an already
 * present type kills the process. Each test builds its own registry, a page emitter that swallows
 * every event, and a fresh main-thread dispatcher.
 */
#include "korvanel/bootstrap/managed_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "daw/audio_device/device_list_cache.h"
#include "daw/mixer/meter_registry.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/bootstrap/runtime_handles.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/editor_window_shell.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/project/ara_archive_capture.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::bootstrap {
namespace {

using interface::dispatch::StateRegistry;

// A new dispatcher per call; the window-app check below expects it to count the calling test
// thread as its main thread.
std::shared_ptr<platform::MainThreadDispatcher> main_thread() {
  return platform::build_main_thread_dispatcher();
}

// The page as far as the managed objects talk to it on their own.
class SilentPage final : public daw::PageEventEmitter {
 public:
  // Always succeeds and keeps nothing; the test only compares this object's address with the one
  // the window app holds.
  daw::Status emit(std::string_view, std::string_view) override { return {}; }
};

TEST(ManagedState, TheBuiltRowsAreRegisteredEmpty) {
  SilentPage page;
  StateRegistry registry;
  register_managed_state(registry, page, main_thread());
  // Frozen straight after registration, in the same order the shell's constructor uses.
  registry.freeze();
  auto* mirror = registry.find<mirror::ProjectMirrorState>();
  ASSERT_NE(mirror, nullptr);
  // A mirror never initialized gives no locked value.
  EXPECT_FALSE(mirror::lock_initialized_mirror(*mirror).has_value());
  auto meters = registry.find_shared<daw::mixer::MeterRegistry>();
  ASSERT_NE(meters, nullptr);
  EXPECT_TRUE(meters->take_readings().empty());

  EXPECT_NE(registry.find<daw::audio_device::AudioDeviceListCache>(), nullptr);
  ASSERT_NE(registry.find<daw::vst3::Vst3Host>(), nullptr);
  // The host is registered without a main-thread executor.
  EXPECT_EQ(registry.find<daw::vst3::Vst3Host>()->main_thread_executor(), nullptr);
  ASSERT_NE(registry.find<infra::plugin::PluginScanService>(), nullptr);
  EXPECT_FALSE(registry.find<infra::plugin::PluginScanService>()->status().running);
  ASSERT_NE(registry.find<infra::plugin::PluginCacheState>(), nullptr);
  // The result is dereferenced, so listing an empty cache must succeed and yield an empty list.
  EXPECT_TRUE(
      infra::plugin::list_available_plugins(*registry.find<infra::plugin::PluginCacheState>())
          ->empty());
  ASSERT_NE(registry.find<panic_monitor::PanicMonitorRegistry>(), nullptr);
  EXPECT_EQ(registry.find<panic_monitor::PanicMonitorRegistry>()->size(), 0u);
  // No engine thread and no audio engine yet.
  namespace pi = plugin_instances;
  ASSERT_NE(registry.find<pi::PluginInstanceMap>(), nullptr);
  // A fresh instance map starts its operation count at 0 and has no owner chains.
  EXPECT_EQ(registry.find<pi::PluginInstanceMap>()->operation_sequence(), 0u);
  EXPECT_TRUE(registry.find<pi::PluginInstanceMap>()->owner_chain_snapshot().empty());
  ASSERT_NE(registry.find<pi::PluginParamRegistry>(), nullptr);
  EXPECT_TRUE(registry.find<pi::PluginParamRegistry>()->entries().empty());
  ASSERT_NE(registry.find<pi::PluginParamThrottleHandle>(), nullptr);
  // The throttle's stop flag starts false, since no throttle thread has been asked to stop.
  EXPECT_FALSE(registry.find<pi::PluginParamThrottleHandle>()->stop_flag->load());
  ASSERT_NE(registry.find<pi::PluginLatencyRegistry>(), nullptr);
  ASSERT_NE(registry.find<runtime::Engine>(), nullptr);
  // With no engine started, any command sent fails with the text "engine not started";
  // RecordingStop is just one such command.
  EXPECT_EQ(
      registry.find<runtime::Engine>()->send(runtime::engine_command::RecordingStop{}).error(),
      "engine not started");
  ASSERT_NE(registry.find<runtime::AudioEngineState>(), nullptr);
  EXPECT_FALSE(registry.find<runtime::AudioEngineState>()->running());
  auto* mcp_bridge = registry.find<mcp::McpBridgeState>();
  ASSERT_NE(mcp_bridge, nullptr);
  ASSERT_TRUE(mcp_bridge->run_status());
  EXPECT_FALSE(mcp_bridge->run_status()->running);
  EXPECT_EQ(mcp_bridge->pending_requests(), 0u);
  // The plug-in host is the registered Vst3Host; the recovery commands find their sessions.
  ASSERT_NE(registry.find<infra::plugin::PluginHostState>(), nullptr);
  auto host = registry.find<infra::plugin::PluginHostState>()->host();
  // host() is a Result; its error text is printed if it fails.
  ASSERT_TRUE(host) << host.error();
  // The plug-in host state must hand out the very Vst3Host registered in the registry, not a
  // second one.
  EXPECT_EQ(host->get(), registry.find<daw::vst3::Vst3Host>());
  EXPECT_NE(registry.find<interface::project_files::RecoverySessions>(), nullptr);
  // The ARA rows: a free capture gate, the platform's factory (no bridge here) and an empty
  // bridge registry.
  auto capture_gate = registry.find_shared<project::AraArchiveCaptureGate>();
  ASSERT_NE(capture_gate, nullptr);
  // try_lock succeeding shows nobody holds the gate; the unlock puts it back as it was.
  EXPECT_TRUE(capture_gate->lock().try_lock());
  capture_gate->lock().unlock();
  ASSERT_NE(registry.find<ara::AraBridgeHostState>(), nullptr);
  // The factory registered here is the unavailable one, so no ARA bridge can be made.
  EXPECT_NE(dynamic_cast<ara::UnavailableAraBridgeFactory*>(
                registry.find<ara::AraBridgeHostState>()->factory.get()),
            nullptr);
  ASSERT_NE(registry.find<ara::AraBridgeRuntimeRegistry>(), nullptr);
  EXPECT_TRUE(registry.find<ara::AraBridgeRuntimeRegistry>()->statuses_in_order().empty());
  // Row 15: no entries, and the application the registry opens editors in, its window shell
  // waiting for the shell to adopt "main".
  auto windows = registry.find_shared<infra::plugin::PluginWindowRegistry>();
  ASSERT_NE(windows, nullptr);
  // The window registry starts empty, so id 1 finds no entry.
  EXPECT_EQ(windows->get_entry(1), nullptr);
  auto* window_app = registry.find<infra::plugin::PluginWindowApp>();
  ASSERT_NE(window_app, nullptr);
  ASSERT_NE(window_app->windows, nullptr);
  ASSERT_NE(window_app->main_thread, nullptr);
  EXPECT_TRUE(window_app->main_thread->is_main_thread());
  // "main" is not adopted yet; the shell adopts its window only when it activates.
  EXPECT_EQ(window_app->windows->find("main"), nullptr);
  // The window app must keep the same emitter that was passed in, not a copy.
  EXPECT_EQ(window_app->events.get(), &page);
  EXPECT_EQ(window_app->prefs, nullptr);
  ASSERT_NE(registry.find<BootstrapRuntimeHandles>(), nullptr);
  // Nothing started, so nothing to stop.
  registry.find<BootstrapRuntimeHandles>()->shutdown();
}

TEST(ManagedState, TheSetUpHookMayStillAddItsTypes) {
  SilentPage page;
  StateRegistry registry;
  register_managed_state(registry, page, main_thread());
  registry.freeze();
  // Types absent from the frozen registry can still be managed and found afterwards.
  registry.manage(std::make_shared<interface::project_files::AutosaveWriter>());
  EXPECT_NE(registry.find<interface::project_files::AutosaveWriter>(), nullptr);
  registry.manage(std::make_shared<infra::plugin::PluginWindowPrefsStore>("prefs.json"));
  EXPECT_NE(registry.find<infra::plugin::PluginWindowPrefsStore>(), nullptr);
  // The retire queue is built against its own fresh dispatcher.
  registry.manage(runtime::PluginRetireQueue::create(main_thread()));
  EXPECT_NE(registry.find<runtime::PluginRetireQueue>(), nullptr);
}

// No freeze is needed for this: the second ProjectMirrorState alone ends the process. The empty
// pattern accepts any output.
TEST(ManagedState, ATypeTwiceStopsTheProgram) {
  EXPECT_DEATH(
      {
        SilentPage page;
        StateRegistry registry;
        register_managed_state(registry, page, main_thread());
        registry.manage(std::make_shared<mirror::ProjectMirrorState>());
      },
      "");
}

}  // namespace
}  // namespace korvanel::bootstrap

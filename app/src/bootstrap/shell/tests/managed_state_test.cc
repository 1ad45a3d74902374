#include "korvanel/bootstrap/managed_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "daw/audio_device/device_list_cache.h"
#include "daw/mixer/meter_registry.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/bootstrap/runtime_handles.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::bootstrap {
namespace {

using interface::dispatch::StateRegistry;

TEST(ManagedState, TheBuiltRowsAreRegisteredEmpty) {
  StateRegistry registry;
  register_managed_state(registry);
  registry.freeze();
  auto* mirror = registry.find<mirror::ProjectMirrorState>();
  ASSERT_NE(mirror, nullptr);
  EXPECT_FALSE(mirror::lock_initialized_mirror(*mirror).has_value());
  auto meters = registry.find_shared<daw::mixer::MeterRegistry>();
  ASSERT_NE(meters, nullptr);
  EXPECT_TRUE(meters->take_readings().empty());

  EXPECT_NE(registry.find<daw::audio_device::AudioDeviceListCache>(), nullptr);
  ASSERT_NE(registry.find<daw::vst3::Vst3Host>(), nullptr);
  EXPECT_EQ(registry.find<daw::vst3::Vst3Host>()->main_thread_executor(), nullptr);
  ASSERT_NE(registry.find<infra::plugin::PluginScanService>(), nullptr);
  EXPECT_FALSE(registry.find<infra::plugin::PluginScanService>()->status().running);
  ASSERT_NE(registry.find<infra::plugin::PluginCacheState>(), nullptr);
  EXPECT_TRUE(
      infra::plugin::list_available_plugins(*registry.find<infra::plugin::PluginCacheState>())
          ->empty());
  ASSERT_NE(registry.find<panic_monitor::PanicMonitorRegistry>(), nullptr);
  EXPECT_EQ(registry.find<panic_monitor::PanicMonitorRegistry>()->size(), 0u);
  // No engine thread and no audio engine yet.
  ASSERT_NE(registry.find<runtime::Engine>(), nullptr);
  EXPECT_EQ(
      registry.find<runtime::Engine>()->send(runtime::engine_command::RecordingStop{}).error(),
      "engine not started");
  ASSERT_NE(registry.find<runtime::AudioEngineState>(), nullptr);
  EXPECT_FALSE(registry.find<runtime::AudioEngineState>()->running());
  // The plug-in host is the registered Vst3Host; the recovery commands find their sessions.
  ASSERT_NE(registry.find<infra::plugin::PluginHostState>(), nullptr);
  auto host = registry.find<infra::plugin::PluginHostState>()->lock();
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->operator*().get(), registry.find<daw::vst3::Vst3Host>());
  EXPECT_NE(registry.find<interface::project_files::RecoverySessions>(), nullptr);
  ASSERT_NE(registry.find<BootstrapRuntimeHandles>(), nullptr);
  // Nothing started, so nothing to stop.
  registry.find<BootstrapRuntimeHandles>()->shutdown();
}

TEST(ManagedState, TheSetUpHookMayStillAddItsTypes) {
  StateRegistry registry;
  register_managed_state(registry);
  registry.freeze();
  registry.manage(std::make_shared<interface::project_files::AutosaveWriter>());
  EXPECT_NE(registry.find<interface::project_files::AutosaveWriter>(), nullptr);
  registry.manage(std::make_shared<infra::plugin::PluginWindowPrefsStore>("prefs.json"));
  EXPECT_NE(registry.find<infra::plugin::PluginWindowPrefsStore>(), nullptr);
  registry.manage(runtime::PluginRetireQueue::create([](auto) { return false; }));
  EXPECT_NE(registry.find<runtime::PluginRetireQueue>(), nullptr);
}

TEST(ManagedState, ATypeTwiceStopsTheProgram) {
  EXPECT_DEATH(
      {
        StateRegistry registry;
        register_managed_state(registry);
        registry.manage(std::make_shared<mirror::ProjectMirrorState>());
      },
      "");
}

}  // namespace
}  // namespace korvanel::bootstrap

#include "korvanel/bootstrap/managed_state.h"

#include <memory>

#include "daw/audio_device/device_list_cache.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/mixer/meter_registry.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/bootstrap/runtime_handles.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/editor_window_shell.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/infra/plugin/scan_service.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/menu/menu_state.h"
#include "korvanel/interface/mixdown_commands/mixdown_state.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/interface/recovery/recovery_session_state.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/project/ara_archive_capture.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::bootstrap {

// The one ordered list of long-lived service objects that commands receive by type. Each
// is created just before it is registered, empty or idle. A row whose type is not in the
// tree yet stays a comment; the change that builds the type fills the row in place, keeping
// the order and the held form ("shared": commands may keep clones of the handle; "direct":
// commands only borrow it).
//
// One Vst3Host stands behind rows 8, 9 and 10, and one PluginScanService behind rows 12
// and 24: create those before the first of their rows. Row 6 holds the states of rows 2 and
// 8, created before it. Row 15 comes with the application the window registry works in.
void register_managed_state(interface::dispatch::StateRegistry& registry,
                            daw::PageEventEmitter& page,
                            std::shared_ptr<platform::MainThreadDispatcher> main_thread) {
  const auto vst3_host = std::make_shared<daw::vst3::Vst3Host>();
  const std::shared_ptr<infra::plugin::PluginScanService> plugin_scan =
      infra::plugin::PluginScanService::create();
  const auto audio_engine =
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries());
  const auto plugin_host = std::make_shared<infra::plugin::PluginHostState>(vst3_host);

  //  1 Engine                       direct  no engine thread running
  registry.manage(std::make_shared<runtime::Engine>());
  //  2 AudioEngineState             direct  no audio engine, empty shared registries
  registry.manage(audio_engine);
  //  3 AudioDeviceListCache         shared  an empty device-list cache
  registry.manage(std::make_shared<daw::audio_device::AudioDeviceListCache>(
      std::make_shared<daw::audio_device::SystemAudioBackend>()));
  //  4 McpBridgeState               direct  no bridge running; its requests go to the page
  registry.manage(std::make_shared<mcp::McpBridgeState>(page));
  //  5 ProjectMirrorState           direct  no mirror installed yet
  registry.manage(std::make_shared<mirror::ProjectMirrorState>());
  //  6 RecoverySessionState         direct  no recovery sessions (as the recovery commands'
  //                                         RecoverySessions)
  registry.manage<interface::project_files::RecoverySessions>(
      std::make_shared<interface::recovery::RecoverySessionState>(audio_engine, plugin_host));
  //  7 AraArchiveCaptureGate        shared  a gate that serialises ARA archive captures
  registry.manage(std::make_shared<project::AraArchiveCaptureGate>());
  //  8 PluginHostState              direct  the Vst3Host of row 9 as the plug-in host
  registry.manage(plugin_host);
  //  9 Vst3Host                     shared  an empty module cache
  registry.manage(vst3_host);
  // 10 AraBridgeHostState           direct  an ARA bridge factory over the same Vst3Host
  registry.manage(std::make_shared<ara::AraBridgeHostState>(ara::AraBridgeHostState{
      std::make_shared<ara::UnavailableAraBridgeFactory>(
          [vst3_host](const daw::plugin::PluginIdentifier& identifier) {
            return vst3_host->instantiate(identifier);
          })}));
  // 11 AraBridgeRuntimeRegistry     shared  empty tables
  registry.manage(std::make_shared<ara::AraBridgeRuntimeRegistry>());
  // 12 PluginScanService            shared  idle, no scan running
  registry.manage(plugin_scan);
  // 13 PluginCacheState             shared  an empty list of plug-in descriptors
  registry.manage(std::make_shared<infra::plugin::PluginCacheState>());
  // 14 PluginInstanceMap            shared  three empty keyed maps
  registry.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  // 15 PluginWindowRegistry         shared  no open plug-in windows, with its
  //    PluginWindowApp              shared  the main thread, an editor window shell (the
  //                                         shell adopts its "main" window once it stands) and
  //                                         the page; the placement store is added per call
  //                                         (plugin_window_app), as it comes late
  registry.manage(std::make_shared<infra::plugin::PluginWindowRegistry>());
  {
    auto windows = std::make_shared<infra::plugin::EditorWindowShell>(main_thread);
    // The page outlives the registry, so the application does not own it.
    std::shared_ptr<daw::PageEventEmitter> events(std::shared_ptr<void>(), &page);
    registry.manage(std::make_shared<infra::plugin::PluginWindowApp>(
        infra::plugin::PluginWindowApp{std::move(main_thread), std::move(windows),
                                       std::move(events), nullptr}));
  }
  // 16 PluginParamRegistry          shared  an empty table
  registry.manage(std::make_shared<plugin_instances::PluginParamRegistry>());
  // 17 PluginParamThrottleHandle    shared  the throttle worker's stop flag, false
  registry.manage(std::make_shared<plugin_instances::PluginParamThrottleHandle>());
  // 18 MeterRegistry                shared  no meter cells
  registry.manage(std::make_shared<daw::mixer::MeterRegistry>());
  // 19 PanicMonitorRegistry         shared  an empty table
  registry.manage(std::make_shared<panic_monitor::PanicMonitorRegistry>());
  // 20 PluginLatencyRegistry        shared  an empty table
  registry.manage(std::make_shared<plugin_instances::PluginLatencyRegistry>());
  // 21 RecordingLatencyRegistry     shared  an empty table and the value 0
  registry.manage(std::make_shared<recording::RecordingLatencyRegistry>());
  // 22 RealMixerInputSourceFactory  shared  over an input fan-out of the audio back end, 48 kHz
  registry.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
      runtime::make_input_hub(std::make_shared<daw::audio_device::SystemAudioBackend>(), 48000)));
  // 23 MixdownState                 direct  two flags, both false
  registry.manage(std::make_shared<interface::mixdown_commands::MixdownState>());
  // 24 BootstrapRuntimeHandles      direct  the PluginScanService of row 12, four empty slots
  registry.manage(std::make_shared<BootstrapRuntimeHandles>(plugin_scan));

  // Added by the set-up hook (and the menu) once the event loop is ready: PluginRetireQueue,
  // AutosaveWriter, PluginWindowPrefsStore, MenuState.
  registry.expect_late<runtime::PluginRetireQueue>();
  registry.expect_late<interface::project_files::AutosaveWriter>();
  registry.expect_late<infra::plugin::PluginWindowPrefsStore>();
  registry.expect_late<interface::menu::MenuState>();
}

}  // namespace korvanel::bootstrap

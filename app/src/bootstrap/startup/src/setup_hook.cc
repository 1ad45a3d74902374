#include "korvanel/bootstrap/setup_hook.h"

#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "daw/audio_device/device_event_subscriber.h"
#include "daw/audio_device/device_list_cache.h"
#include "daw/core/fatal.h"
#include "daw/core/log.h"
#include "daw/mixer/meter_registry.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/bootstrap/event_sink.h"
#include "korvanel/bootstrap/runtime_handles.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/window_prefs.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/plugin_commands/plugin_scan_commands.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/panic_monitor/panic_monitor.h"
#include "korvanel/persistence/autosave_store.h"
#include "korvanel/platform/app_folders.h"
#include "korvanel/bootstrap/param_throttle_thread.h"
#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/ara_status_recorder.h"
#include "korvanel/runtime/engine/backend_event_sink.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/engine/plugin_param_events.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/plugin_retire_queue.h"

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;

// Every object the steps look up was registered when the application was built; one that
// is missing is a broken build of the application, not a start-up failure.
template <typename T>
std::shared_ptr<T> managed(const interface::dispatch::StateRegistry& registry) {
  std::shared_ptr<T> object = registry.find_shared<T>();
  if (object == nullptr) daw::fatal(std::string("state not managed: ") + typeid(T).name());
  return object;
}

// What the steps hand on to later steps.
struct SetupState {
  std::shared_ptr<EventSink> sink;
  std::optional<fs::path> autosave_dir;
  std::optional<fs::path> engine_audio_dir;
};

daw::Status placeholder() {
  return {};
}

}  // namespace

std::vector<SetupStep> setup_steps(const StartupContext& context) {
  auto state = std::make_shared<SetupState>();
  interface::dispatch::AppHandle& app = context.app;
  interface::dispatch::StateRegistry& registry = context.registry;
  using enum StepFailure;

  std::vector<SetupStep> steps;
  steps.reserve(19);

  // 1. The VST3 host reaches the main thread through the same dispatcher as everything else.
  steps.push_back({"VST3 main-thread executor",
                   stops_program,
                   {},
                   [&registry, main_thread = context.main_thread] {
                     std::shared_ptr<daw::vst3::MainThreadExecutor> executor =
                         vst3_executor_over(main_thread);
                     return managed<daw::vst3::Vst3Host>(registry)->install_main_thread_executor(
                         std::move(executor));
                   }});
  // 2.
  steps.push_back({"event sink", stops_program, {}, [state, &app] {
                     state->sink = std::make_shared<EventSink>(app);
                     return daw::Status{};
                   }});
  // 3.
  steps.push_back({"stale MCP descriptor", logged,
                   "[mcp_bridge] cleanup stale descriptor failed: ", [&app]() -> daw::Status {
                     auto folder = app.app_data_dir();
                     if (!folder) return daw::fail(folder.error());
                     return mcp::cleanup_stale_mcp_descriptor(*folder);
                   }});
  // 4. Without a device the program goes on silent; the engine thread still runs.
  steps.push_back({"audio start", logged, "[audio] ",
                   [&registry] { return managed<runtime::AudioEngineState>(registry)->start(); }});
  // 5. Plug-in objects the audio thread hands back are released on the main thread: the
  //    engine and the audio engine state get the retirement queue, and commands get it as
  //    "retirement". The engine also keeps the track input factory, whose fan-out it syncs
  //    every turn, and the recording latency registry, which recording start fills and the
  //    take commit reads.
  steps.push_back(
      {"engine wiring", stops_program, {}, [&registry, main_thread = context.main_thread] {
         auto queue = runtime::PluginRetireQueue::create(main_thread);
         const auto engine = managed<runtime::Engine>(registry);
         engine->set_plugin_retire_queue(queue);
         // A dropped audio runtime (restart, stop, exit) hands its plug-ins over as well.
         managed<runtime::AudioEngineState>(registry)->set_plugin_retire_queue(queue);
         engine->set_input_factory(managed<runtime::RealMixerInputSourceFactory>(registry));
         engine->set_recording_latency_registry(
             managed<recording::RecordingLatencyRegistry>(registry));
         registry.manage(std::move(queue));
         return daw::Status{};
       }});
  // 6.
  steps.push_back({"autosave folder", logged,
                   "[autosave] resolve path failed: ", [state, &app]() -> daw::Status {
                     auto folder = platform::resolve_autosave_dir(app);
                     if (!folder) return daw::fail(folder.error());
                     state->autosave_dir = std::move(*folder);
                     return {};
                   }});
  // 7. Nothing is created here, and an unresolved data folder leaves the engine without one.
  steps.push_back({"engine audio folder", silent, {}, [state, &app]() -> daw::Status {
                     auto folder = app.app_data_dir();
                     if (!folder) return daw::fail(folder.error());
                     state->engine_audio_dir = *folder / "audio";
                     return {};
                   }});
  // 8. The engine reports what became of each ARA runtime to the bridge registry.
  steps.push_back({"engine ARA registry", stops_program, {}, [&registry] {
                     managed<runtime::Engine>(registry)->set_ara_status_recorder(
                         std::make_shared<runtime::RegistryAraStatusRecorder>(
                             managed<ara::AraBridgeRuntimeRegistry>(registry)));
                     return daw::Status{};
                   }});
  // 9. Registered even without a folder; its writes then fail with their own text.
  steps.push_back({"autosave writer", stops_program, {}, [state, &registry] {
                     registry.manage(std::make_shared<interface::project_files::AutosaveWriter>(
                         interface::project_files::AutosaveWriter{
                             state->autosave_dir, persistence::make_file_autosave_store()}));
                     return daw::Status{};
                   }});
  // 10. The engine takes what the steps above gave it; a thread that cannot be spawned stops
  //     the program inside Engine::start.
  steps.push_back({"engine thread", stops_program, {}, [state, &registry] {
                     managed<runtime::Engine>(registry)->start(
                         {runtime::forward_backend_event_sink(state->sink),
                          state->engine_audio_dir,
                          *managed<runtime::AudioEngineState>(registry),
                          {}});
                     return daw::Status{};
                   }});
  // 11.
  steps.push_back({"audio folders", silent, {}, [&app] {
                     (void)platform::prepare_app_audio_dir(app);
                     return daw::Status{};
                   }});
  // 12. A missing, unreadable or outdated cache file gives an empty list, without a word.
  steps.push_back({"plug-in cache", logged,
                   "[plugin_cache] resolve path failed: ", [&app, &registry]() -> daw::Status {
                     auto path = interface::plugin_commands::app_plugin_cache_path(app);
                     if (!path) return daw::fail(path.error());
                     auto plugins =
                         infra::plugin::cached_plugins(infra::plugin::PluginCacheFile::load(*path));
                     auto cache = managed<infra::plugin::PluginCacheState>(registry);
                     // A poisoned list keeps what it had.
                     if (auto list = cache->plugins.lock()) **list = std::move(plugins);
                     return {};
                   }});
  // 13. Its reports go through the engine's back-end event sink like every other event.
  steps.push_back(
      {"parameter throttle", stops_program, {}, [state, &registry]() -> daw::Status {
         namespace pi = plugin_instances;
         auto params = managed<pi::PluginParamRegistry>(registry);
         auto events =
             runtime::plugin_param_event_sink(runtime::forward_backend_event_sink(state->sink));
         auto worker = spawn_plugin_param_throttle(
             managed<pi::PluginParamThrottleHandle>(registry)->stop_flag,
             [params, events] { pi::PluginParamThrottle::drain(*params, *events); });
         if (!worker) return daw::fail(worker.error());
         managed<BootstrapRuntimeHandles>(registry)->store_param_throttle(std::move(*worker));
         return {};
       }});
  // 14. Without a running audio engine: "audio engine not started".
  steps.push_back({"bus meters", logged, "[meter] attach bus meters failed: ", [&registry] {
                     return managed<runtime::AudioEngineState>(registry)->install_bus_meter_cells(
                         *managed<daw::mixer::MeterRegistry>(registry));
                   }});
  // 15.
  steps.push_back(
      {"meter emit worker", stops_program, {}, [state, &registry]() -> daw::Status {
         auto meters = managed<daw::mixer::MeterRegistry>(registry);
         auto worker =
             spawn_worker_thread({"kvl-meter", "spawn korvanel-meter-emit worker"},
                                 std::make_shared<std::atomic<bool>>(false),
                                 [meters, sink = state->sink](const std::atomic<bool>& stop) {
                                   daw::mixer::run_meter_emit_loop(stop, *meters, *sink);
                                 });
         if (!worker) return daw::fail(worker.error());
         managed<BootstrapRuntimeHandles>(registry)->store_meter_emit(std::move(*worker));
         return {};
       }});
  // 16.
  steps.push_back(
      {"panic monitor", stops_program, {}, [state, &registry]() -> daw::Status {
         auto table = managed<panic_monitor::PanicMonitorRegistry>(registry);
         panic_monitor::PanicNotify notify =
             [sink = state->sink](const panic_monitor::PanicNotification& n) {
               sink->plugin_event(n);
             };
         auto worker = spawn_worker_thread({"kvl-panic-mon", "spawn korvanel-panic-monitor thread"},
                                           std::make_shared<std::atomic<bool>>(false),
                                           [table, notify](const std::atomic<bool>& stop) {
                                             panic_monitor::panic_monitor_loop(stop, table, notify);
                                           });
         if (!worker) return daw::fail(worker.error());
         managed<BootstrapRuntimeHandles>(registry)->store_panic_monitor(std::move(*worker));
         return {};
       }});
  // 17. On every change: the device lists are listed afresh next time, and the page hears.
  steps.push_back(
      {"device events",
       stops_program,
       {},
       [state, &registry, backend = context.audio_backend]() -> daw::Status {
         if (backend == nullptr) return {};  // no platform back end: nothing to poll
         auto lists = managed<daw::audio_device::AudioDeviceListCache>(registry);
         auto subscription =
             daw::audio_device::start_device_event_subscriber(backend, [lists, sink = state->sink] {
               lists->invalidate();
               sink->devices_changed();
             });
         managed<BootstrapRuntimeHandles>(registry)->store_device_events(std::move(subscription));
         return {};
       }});
  // 18. A missing or unreadable file gives an empty store; only an unresolved data folder
  //     leaves the store unmanaged.
  steps.push_back({"plug-in window preferences", logged,
                   "[plugin_window_prefs] init failed: ", [&app, &registry]() -> daw::Status {
                     auto folder = app.app_data_dir();
                     if (!folder) return daw::fail("app_data_dir: " + folder.error());
                     registry.manage(infra::plugin::PluginWindowPrefsStore::open_file(
                         *folder / infra::plugin::kPluginWindowPrefsFileName));
                     return {};
                   }});
  // 19.
  steps.push_back({"done", stops_program, {}, &placeholder});
  return steps;
}

daw::Status run_setup_steps(std::span<const SetupStep> steps) {
  for (const SetupStep& step : steps) {
    daw::Status status = step.run();
    if (status) continue;
    switch (step.failure) {
      case StepFailure::stops_program:
        return status;
      case StepFailure::logged:
        daw::log_line(step.log_prefix, status.error());
        break;
      case StepFailure::silent:
        break;
    }
  }
  return {};
}

daw::Status run_setup_hook(const StartupContext& context) {
  const std::vector<SetupStep> steps = setup_steps(context);
  if (daw::Status status = run_setup_steps(steps); !status) return status;
  // After the steps: the native menu.
  if (context.install_native_menu) return context.install_native_menu();
  return {};
}

void shutdown_at_exit(const interface::dispatch::StateRegistry& registry) {
  managed<BootstrapRuntimeHandles>(registry)->shutdown();
  // Last: the workers may still have been sending to the engine.
  managed<runtime::Engine>(registry)->take_and_stop();
}

}  // namespace korvanel::bootstrap

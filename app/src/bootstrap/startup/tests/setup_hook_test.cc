/*
 * Tests the start-up hook. Its step list and failure rules are checked against a table, each step
 * is forced to fail in turn, and whole runs go over an application whose managed objects are
 * registered as the real one registers them, with fake audio, a switchable device list and a
 * recording app handle. The full run checks what each step left behind, then drives the running
 * workers (engine, panic monitor, parameter throttle, device poller) and reads their events
 * through the recording handle, then shuts down and checks that the threads are gone. Further runs
 * cover audio that cannot open, a data folder that cannot be resolved, and a menu that fails.
 */
#include "korvanel/bootstrap/setup_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daw/audio_device/device_list_cache.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "daw/mixer/meter_registry.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/bootstrap/runtime_handles.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/window_prefs_store.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "process_threads.h"
#include "recording_app_handle.h"

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using daw::AudioEngineError;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceInfo;
using enum StepFailure;

// Only the prefix of the device subscriber's start line is compared, since the rest of that line
// is not fixed here.
constexpr std::string_view kSubscriberLine = "[device_event_subscriber] ";

// A device list the test can change; nothing can be opened.
class SwitchableDevices final : public daw::audio_device::AudioBackend {
 public:
  // Counts every listing, so a test can tell a cached answer from a fresh one. Inputs are always
  // empty, and outputs hold one device unless it is unplugged.
  daw::Expected<std::vector<AudioDeviceInfo>, AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) override {
    ++listings;
    if (direction != AudioDeviceDirection::Output) return std::vector<AudioDeviceInfo>{};
    std::vector<AudioDeviceInfo> devices{{"name:v1:out:system", "system", 2, 2}};
    if (unplugged.load()) devices.clear();
    return devices;
  }
  daw::Expected<daw::audio_device::AudioStreamFormat, AudioEngineError> default_output_config(
      const std::optional<std::string>&) override {
    return daw::Unexpected(AudioEngineError::not_started());
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, AudioEngineError> open_output_stream(
      const std::optional<std::string>&, daw::audio_device::AudioStreamFormat,
      std::unique_ptr<daw::audio_device::AudioRenderCallback>) override {
    return daw::Unexpected(AudioEngineError::not_started());
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, AudioEngineError> open_input_stream(
      const std::optional<std::string>&, daw::audio_device::AudioStreamFormat,
      std::unique_ptr<daw::audio_device::AudioCaptureCallback>) override {
    return daw::Unexpected(AudioEngineError::not_started());
  }
  std::atomic<bool> unplugged{false};
  std::atomic<int> listings{0};
};

// An output device in memory, or one that cannot be opened.
runtime::AudioBackendFactory audio_device(bool opens) {
  // One output device at 48000 Hz, paced at 2000 us. When opens is false, an open error makes
  // audio start fail with "device busy".
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = std::chrono::microseconds(2000);
  if (!opens) options.open_error = AudioEngineError::stream_build_failed("device busy");
  const daw::audio_device::FakeAudioBackend backend(std::move(options));
  // The configured backend is captured by value, and each call to the factory hands out a new copy
  // of it.
  return [backend]()
             -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, AudioEngineError> {
    return std::make_unique<daw::audio_device::FakeAudioBackend>(backend);
  };
}

// The managed objects the hook looks up, as the application registers them.
struct Application {
  // Registers the objects the hook looks up. The three expect_late types are ones the steps
  // register themselves, and the tests find them once the hook has run. The registry is then
  // frozen.
  explicit Application(bool audio_opens = true)
      : audio(std::make_shared<runtime::AudioEngineState>(audio_device(audio_opens))) {
    auto& registry = app.registry();
    registry.manage(engine);
    registry.manage(audio);
    registry.manage(std::make_shared<ara::AraBridgeRuntimeRegistry>());
    registry.manage(std::make_shared<daw::audio_device::AudioDeviceListCache>(devices));
    registry.manage(vst3_host);
    registry.manage(scan_service);
    registry.manage(std::make_shared<infra::plugin::PluginCacheState>());
    registry.manage(meters);
    registry.manage(panic_table);
    registry.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
        runtime::make_input_hub(std::make_shared<daw::audio_device::FakeAudioBackend>(
            daw::audio_device::FakeDeviceOptions{}))));
    registry.manage(std::make_shared<recording::RecordingLatencyRegistry>());
    registry.manage(param_registry);
    registry.manage(std::make_shared<plugin_instances::PluginParamThrottleHandle>());
    registry.manage(std::make_shared<BootstrapRuntimeHandles>(scan_service));
    registry.expect_late<runtime::PluginRetireQueue>();
    registry.expect_late<interface::project_files::AutosaveWriter>();
    registry.expect_late<infra::plugin::PluginWindowPrefsStore>();
    registry.freeze();
  }
  // Shutting down in the destructor stops this application's threads even when an assertion
  // returns early.
  ~Application() { shutdown_at_exit(app.registry()); }

  StartupContext context() {
    // The menu callback records whether the autosave writer already exists, which shows it runs
    // after the steps. It counts its calls and returns menu_result.
    return {app, app.registry(), main_thread, devices, [this]() -> daw::Status {
              menu_after_steps =
                  app.registry().find<interface::project_files::AutosaveWriter>() != nullptr;
              ++menus;
              return menu_result;
            }};
  }

  testing::RecordingAppHandle app;
  std::shared_ptr<runtime::Engine> engine = std::make_shared<runtime::Engine>();
  std::shared_ptr<runtime::AudioEngineState> audio;
  std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread =
      platform::build_main_thread_dispatcher();
  std::shared_ptr<SwitchableDevices> devices = std::make_shared<SwitchableDevices>();
  std::shared_ptr<daw::vst3::Vst3Host> vst3_host = std::make_shared<daw::vst3::Vst3Host>();
  std::shared_ptr<infra::plugin::PluginScanService> scan_service =
      infra::plugin::PluginScanService::create();
  std::shared_ptr<daw::mixer::MeterRegistry> meters = std::make_shared<daw::mixer::MeterRegistry>();
  std::shared_ptr<panic_monitor::PanicMonitorRegistry> panic_table =
      std::make_shared<panic_monitor::PanicMonitorRegistry>();
  std::shared_ptr<plugin_instances::PluginParamRegistry> param_registry =
      std::make_shared<plugin_instances::PluginParamRegistry>();
  daw::Status menu_result;
  bool menu_after_steps = false;
  int menus = 0;
};

using korvanel::testing::threads_named;
using korvanel::testing::wait_for_threads_named;
using korvanel::testing::wait_until;

// The OS names of the five threads the hook starts; they are checked before, during and after a
// run.
constexpr const char* kThreads[] = {"daw-engine", "kvl-param-thr", "kvl-meter", "kvl-panic-mon",
                                    "kvl-devpoll"};
constexpr std::string_view kSnapshotEvent = "transport:snapshot-changed";

// Keeps only the recorded events whose name starts with prefix.
std::vector<testing::RecordedEvent> events_named(const Application& application,
                                                 std::string_view prefix) {
  std::vector<testing::RecordedEvent> found;
  for (auto& event : application.app.events()) {
    if (event.name.rfind(prefix, 0) == 0) found.push_back(std::move(event));
  }
  return found;
}
std::vector<testing::RecordedEvent> plugin_events(const Application& application) {
  return events_named(application, "plugin:");
}

// One row per step: its name, its failure rule and its log prefix.
struct StepRow {
  std::string_view name;
  StepFailure failure;
  std::string_view prefix;
};

// The hook's order and failure rules.
constexpr StepRow kTable[] = {
    {"VST3 main-thread executor", stops_program, ""},
    {"event sink", stops_program, ""},
    {"stale MCP descriptor", logged, "[mcp_bridge] cleanup stale descriptor failed: "},
    {"audio start", logged, "[audio] "},
    {"engine wiring", stops_program, ""},
    {"autosave folder", logged, "[autosave] resolve path failed: "},
    {"engine audio folder", silent, ""},
    {"engine ARA registry", stops_program, ""},
    {"autosave writer", stops_program, ""},
    {"engine thread", stops_program, ""},
    {"audio folders", silent, ""},
    {"plug-in cache", logged, "[plugin_cache] resolve path failed: "},
    {"parameter throttle", stops_program, ""},
    {"bus meters", logged, "[meter] attach bus meters failed: "},
    {"meter emit worker", stops_program, ""},
    {"panic monitor", stops_program, ""},
    {"device events", stops_program, ""},
    {"plug-in window preferences", logged, "[plugin_window_prefs] init failed: "},
    {"done", stops_program, ""},
};

// The hook's list must match the table row by row: same count, same order, same rule and same
// prefix.
TEST(SetupHook, StepsFollowTheTable) {
  Application application;
  const std::vector<SetupStep> steps = setup_steps(application.context());
  ASSERT_EQ(steps.size(), std::size(kTable));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].name, kTable[i].name) << i;
    EXPECT_EQ(steps[i].failure, kTable[i].failure) << kTable[i].name;
    EXPECT_EQ(steps[i].log_prefix, kTable[i].prefix) << kTable[i].name;
  }
}

// For each index, every step's run is swapped for a recorder that fails only at that index. A
// stops_program failure returns its error, runs no later step and logs nothing. Any other failure
// returns success and all steps run; a logged step writes its prefix plus the error, and a silent
// one writes nothing. For example, failing "autosave folder" runs all 19 steps and logs
// "[autosave] resolve path failed: boom".
TEST(SetupHook, EachStepForcedToFailKeepsItsRule) {
  Application application;
  for (std::size_t failing = 0; failing < std::size(kTable); ++failing) {
    std::vector<SetupStep> steps = setup_steps(application.context());
    std::vector<std::string_view> ran;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string_view name = steps[i].name;
      // Each lambda keeps its own name and its own fail flag, while ran is shared by reference.
      steps[i].run = [&ran, name, fail = i == failing]() -> daw::Status {
        ran.push_back(name);
        if (fail) return daw::fail("boom");
        return {};
      };
    }
    daw::LogCapture log;
    const daw::Status status = run_setup_steps(steps);
    const StepRow& row = kTable[failing];
    const std::string where(row.name);
    if (row.failure == stops_program) {
      ASSERT_FALSE(status) << where;
      EXPECT_EQ(status.error(), "boom");
      EXPECT_EQ(ran.size(), failing + 1) << where;
      EXPECT_TRUE(log.lines().empty()) << where;
    } else {
      EXPECT_TRUE(status) << where;
      EXPECT_EQ(ran.size(), steps.size()) << where;  // the later steps still ran
      if (row.failure == logged) {
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(row.prefix) + "boom"});
      } else {
        EXPECT_TRUE(log.lines().empty()) << where;
      }
    }
  }
}

TEST(SetupHook, RealStartUpAndExit) {
  Application application;
  const auto data = application.app.root() / "data";
  std::filesystem::create_directories(data);
  // A descriptor left in the data folder, which the stale-descriptor step must remove.
  std::ofstream(data / "mcp-bridge.json") << "{\"left\": \"by a crashed run\"}";
  // The workers of an earlier test in this process were joined; one may still be listed.
  for (const char* worker : kThreads)
    ASSERT_EQ(wait_for_threads_named(worker, 0), 0) << worker;

  ASSERT_TRUE(run_setup_hook(application.context()));

  // One line only: the device subscriber's own start line.
  const auto lines = application.app.log_lines();
  // A full run logs only the subscriber's start line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(kSubscriberLine, 0), 0u) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(data / "mcp-bridge.json"));
  // The first step's executor is in place, which the second run below depends on.
  EXPECT_NE(application.vst3_host->main_thread_executor(), nullptr);
  const auto* writer = application.app.registry().find<interface::project_files::AutosaveWriter>();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->folder, data / "autosave");
  EXPECT_TRUE(std::filesystem::is_directory(data / "audio"));
  EXPECT_NE(application.app.registry().find<infra::plugin::PluginWindowPrefsStore>(), nullptr);
  EXPECT_TRUE(
      list_available_plugins(*application.app.registry().find<infra::plugin::PluginCacheState>())
          ->empty());
  EXPECT_EQ(application.menus, 1);
  EXPECT_TRUE(application.menu_after_steps);

  // Each worker names itself as it starts.
  for (const char* worker : kThreads)
    EXPECT_EQ(wait_for_threads_named(worker, 1), 1) << worker;

  // Audio runs with the bus meters attached; the retirement queue is there for commands.
  EXPECT_TRUE(application.audio->running());
  EXPECT_EQ(application.meters->take_readings().size(), 33u);
  EXPECT_NE(application.app.registry().find<runtime::PluginRetireQueue>(), nullptr);

  // The engine thread publishes its first snapshot through the one sink, and takes commands.
  EXPECT_TRUE(wait_until([&] { return !events_named(application, kSnapshotEvent).empty(); }, 5s));
  // The loop range appearing in the snapshot shows that the engine thread takes commands.
  ASSERT_TRUE(application.engine->send(runtime::engine_command::Transport{
      runtime::transport_command::SetLoopRange{true, 4.0, 8.0}}));
  EXPECT_TRUE(
      wait_until([&] { return application.engine->transport_snapshot().loop_enabled; }, 5s));

  // The panic monitor reports through the one sink to the page.
  auto counter = daw::engine::make_failure_counter();
  // Raising the registered counter to 3 makes the monitor send a crashed event and then an
  // auto-bypassed event whose finalPanicCount is 3.
  application.panic_table->register_instance("inst-1", "t1", "ZamComp", counter);
  counter->store(3);
  EXPECT_TRUE(wait_until([&] { return plugin_events(application).size() >= 2; }, 2s));
  const auto events = plugin_events(application);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "plugin:instance-crashed");
  EXPECT_EQ(events[1],
            (testing::RecordedEvent{"plugin:auto-bypassed",
                                    R"({"instanceId":"inst-1","trackId":"t1",)"
                                    R"("displayLabel":"ZamComp","finalPanicCount":3})"}));

  // The parameter throttle reports a written value through the same sink.
  auto store = std::make_shared<daw::plugin::ParamValueBuffer>(1);
  // Registers parameter 7 at index 0. A host write of 0.25 comes back as one param-changed event
  // with fromHost true.
  application.param_registry->register_instance(
      daw::runtime_id_from_str("inst-2"), "inst-2", store,
      {daw::plugin::PluginParamInfo{7, "Gain", "dB", 0.5f, 0, true}}, nullptr);
  store->set_from_host(0, 0.25f);
  EXPECT_TRUE(wait_until([&] { return !events_named(application, "plugin:param-").empty(); }, 2s));
  EXPECT_EQ(
      events_named(application, "plugin:param-"),
      (std::vector<testing::RecordedEvent>{
          {"plugin:param-changed",
           R"({"instanceId":"inst-2","params":[{"paramId":7,"normalizedValue":0.25,"fromHost":true}]})"}}));

  // Unplugging a device: the lists are dropped and the page hears of it.
  auto& lists = *application.app.registry().find<daw::audio_device::AudioDeviceListCache>();
  // The first get lists the devices; the second is answered from the cache, so the listing count
  // does not change.
  ASSERT_TRUE(lists.get(false));
  const int listed = application.devices->listings.load();
  ASSERT_TRUE(lists.get(false));
  EXPECT_EQ(application.devices->listings.load(), listed);  // served from the cache
  // After an unplug, the poller drops the cached lists and sends devices-changed with a null
  // payload, so the next get lists again.
  application.devices->unplugged = true;
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& event : application.app.events()) {
          if (event.name == "audio:devices-changed") return event.payload == "null";
        }
        return false;
      },
      10s));
  const int after_change = application.devices->listings.load();
  ASSERT_TRUE(lists.get(false));
  EXPECT_GT(application.devices->listings.load(), after_change);  // listed afresh

  // A second run stops at once: the host already has its executor.
  const daw::Status again = run_setup_hook(application.context());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "VST3 main-thread executor is already installed");
  EXPECT_EQ(application.menus, 1);

  // After shutdown all five threads are gone and the engine refuses commands; the log still holds
  // only its one line.
  shutdown_at_exit(application.app.registry());
  // Joined: gone a moment after their joins returned; the engine was stopped too.
  for (const char* worker : kThreads)
    EXPECT_EQ(wait_for_threads_named(worker, 0), 0) << worker;
  EXPECT_EQ(application.engine->send(runtime::engine_command::RecordingStop{}).error(),
            "engine not started");
  EXPECT_EQ(application.app.log_lines().size(), 1u);
}

// When the device cannot open, audio start and bus meter attachment are logged, and start-up goes
// on: the engine thread still runs, and Play reaches Playing without a device.
TEST(SetupHook, WithoutAudioStartUpGoesOnAndTheEngineRuns) {
  Application application(/*audio_opens=*/false);
  ASSERT_EQ(wait_for_threads_named("daw-engine", 0), 0);
  ASSERT_TRUE(run_setup_hook(application.context()));
  const auto lines = application.app.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[audio] audio engine start failed: audio stream build failed: device busy");
  EXPECT_EQ(lines[1], "[meter] attach bus meters failed: audio engine not started");
  EXPECT_EQ(lines[2].rfind(kSubscriberLine, 0), 0u) << lines[2];
  EXPECT_FALSE(application.audio->running());
  EXPECT_EQ(wait_for_threads_named("daw-engine", 1), 1);
  // The engine's clock runs on without a device.
  ASSERT_TRUE(application.engine->send(
      runtime::engine_command::Transport{runtime::transport_command::Play{}}));
  EXPECT_TRUE(wait_until(
      [&] {
        return application.engine->transport_snapshot().status ==
               daw::transport::TransportStatus::Playing;
      },
      5s));
  shutdown_at_exit(application.app.registry());
  EXPECT_EQ(wait_for_threads_named("daw-engine", 0), 0);
}

// With no data folder, the steps that need one each log a single line, in step order. The writer
// is registered without a folder, the preferences store is not registered, the menu is still
// installed, and later workers still start.
TEST(SetupHook, WithoutADataFolderEachStepLogsAndStartUpGoesOn) {
  Application application;
  application.app.fail_app_data_dir("unknown path");
  ASSERT_TRUE(run_setup_hook(application.context()));
  const auto lines = application.app.log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[mcp_bridge] cleanup stale descriptor failed: unknown path");
  EXPECT_EQ(lines[1], "[autosave] resolve path failed: unknown path");
  EXPECT_EQ(lines[2], "[plugin_cache] resolve path failed: unknown path");
  EXPECT_EQ(lines[3].rfind(kSubscriberLine, 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "[plugin_window_prefs] init failed: app_data_dir: unknown path");

  // The writer is there all the same, without a folder; the preferences store is not.
  const auto* writer = application.app.registry().find<interface::project_files::AutosaveWriter>();
  ASSERT_NE(writer, nullptr);
  EXPECT_FALSE(writer->folder.has_value());
  EXPECT_EQ(application.app.registry().find<infra::plugin::PluginWindowPrefsStore>(), nullptr);
  EXPECT_EQ(application.menus, 1);
  EXPECT_TRUE(wait_until([] { return threads_named("kvl-panic-mon") > 0; }));
}

// A failing menu is returned as the hook's status. menu_after_steps shows that the menu was tried
// only after the steps had run.
TEST(SetupHook, AMenuThatCannotBeInstalledStopsTheProgram) {
  Application application;
  application.menu_result = daw::fail("no menu bar");
  const daw::Status status = run_setup_hook(application.context());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no menu bar");
  EXPECT_TRUE(application.menu_after_steps);
}

}  // namespace
}  // namespace korvanel::bootstrap

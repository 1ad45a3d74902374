#pragma once

// A running engine over the in-memory device with every object plug-in creation registers
// into, managed in a command harness over the whole command table: tests create instances
// through the registered command exactly as the page does.
//
//   CreationRig rig;
//   rig.start_engine();
//   auto answer = rig.create(R"("trackId":"t1","pluginId":")" + kvl_synth_plugin_id() +
//                            R"(","slot":"instrument","instanceId":"lead")");
//   rig.play(4);  // four device periods
//
// The device runs only the periods a test releases, so exactly what ran is known.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "daw/midi/midi_event_block.h"
#include "daw/midi/midi_message.h"
#include "daw/mixer/meter_registry.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "fake_backend_factory.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/interface/plugin_creation/plugin_creation_services.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/input_hub.h"
#include "test_time_scale.h"

namespace korvanel::testing {

inline std::string test_bundle_path(std::string_view name) {
  return (std::filesystem::path(KORVANEL_TEST_VST3_DIR) / (std::string(name) + ".vst3")).string();
}
inline constexpr std::string_view kKvlSynthClassId = "4B564C53594E5448494E5354524D4E54";
inline constexpr std::string_view kKvlGainClassId = "4B564C4741494E50524F434553534F52";
// Our test synth and gain effect as the page names them: bundle path "|" class id.
inline std::string kvl_synth_plugin_id() {
  return test_bundle_path("KvlSynth") + "|" + std::string(kKvlSynthClassId);
}
inline std::string kvl_gain_plugin_id() {
  return test_bundle_path("KvlGainEffect") + "|" + std::string(kKvlGainClassId);
}

class CreationRig {
 public:
  static constexpr std::uint32_t kRate = 48000;

  // `rates`: what the device offers besides the engine's own (a restart's target);
  // `window_app`: a display's editor windows and main thread, for tests that open editors.
  explicit CreationRig(std::uint32_t period = 256, std::vector<std::uint32_t> rates = {},
                       std::optional<infra::plugin::PluginWindowApp> window_app = std::nullopt)
      : period_(period) {
    std::vector<std::uint32_t> offered{kRate};
    offered.insert(offered.end(), rates.begin(), rates.end());
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {daw::audio_device::FakeDevice{
        "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, std::move(offered), true}};
    options.periods = {period};
    options.record_samples = std::size_t{period} * 2 * 4096;
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    audio = harness.manage(
        std::make_shared<runtime::AudioEngineState>(fake_backend_factory(*backend_)));
    manage_registries(std::make_shared<daw::audio_device::FakeAudioBackend>(*backend_),
                      std::move(window_app));
  }
  // Over an engine state of the caller's (a real device), its inputs read from `input_backend`.
  CreationRig(std::shared_ptr<runtime::AudioEngineState> engine,
              std::shared_ptr<daw::audio_device::AudioBackend> input_backend)
      : period_(0) {
    audio = harness.manage(std::move(engine));
    manage_registries(std::move(input_backend));
  }
  ~CreationRig() { stop_engine(); }
  CreationRig(const CreationRig&) = delete;
  CreationRig& operator=(const CreationRig&) = delete;

  void start_engine() {
    ASSERT_TRUE(audio->start());
    play(2);
  }
  // Lets the device go and drops the runtime.
  void stop_engine() {
    steps_->open();
    if (auto slot = audio->runtime_slot().lock()) (*slot)->reset();
  }
  // From now on the device runs freely (before a restart opens another stream).
  void run_free() { steps_->open(); }
  // Runs `periods` more device periods and waits until they ran.
  void play(std::uint32_t periods) {
    if (!backend_ || !backend_->last_stream()) return;
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(
        backend_->last_stream()->wait_for_callbacks(total, scaled(std::chrono::seconds(10))));
  }
  // One more period while a command waits for the audio thread, unless the stream has closed.
  void play_while_waiting() {
    const auto stream = backend_ ? backend_->last_stream() : nullptr;
    if (!stream || stream->closed()) return;
    const std::uint32_t total = steps_->release(1);
    const bool ran = stream->wait_for_callbacks(total, scaled(std::chrono::seconds(10)));
    ASSERT_TRUE(ran || stream->closed());
  }
  // The interleaved stereo output recorded so far.
  std::vector<float> recorded() const { return backend_->last_stream()->recorded(); }
  std::uint32_t period() const { return period_; }

  // A command answered while the device runs period by period (the state commands wait for
  // the audio thread). The command may itself replace the stream (a restart) or run with none
  // (the runtime dropped): while no stream runs there is no period to release, and a stream
  // that closes while its period is awaited is not a device that stopped.
  CallAnswer run(std::string_view name, const std::string& arguments) {
    auto pending = harness.start(name, arguments);
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(15));
    while (!pending.answered() && std::chrono::steady_clock::now() < until) {
      play_while_waiting();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return pending.wait();
  }

  // An immediate MIDI message for the instrument node of `instance_id`, as the engine thread
  // sends the notes played live.
  void send_note(const std::string& instance_id, daw::midi::MidiMessage message) {
    auto block =
        std::make_unique<daw::midi::MidiEventBlock>(daw::midi::MidiEventBlock::with_capacity(16));
    block->set_window(0, 256);
    block->push_in_order({message, 0});
    ASSERT_TRUE(audio->send_audio_command(runtime::AudioCommand(
        runtime::cmd::MergeMidiBlock{daw::runtime_id_from_str(instance_id), std::move(block)})));
  }

  // plugin_instance_create with the members of `members` (JSON object members, no braces).
  CallAnswer create(const std::string& members) {
    return harness.call("plugin_instance_create", "{" + members + "}");
  }
  // An instrument of our test synth on `track_id` under `instance_id`.
  CallAnswer create_synth(const std::string& track_id, const std::string& instance_id,
                          const std::string& extra = {}) {
    return create(R"("trackId":")" + track_id + R"(","pluginId":")" + kvl_synth_plugin_id() +
                  R"(","slot":"instrument","instanceId":")" + instance_id + "\"" + extra);
  }

  // The creation's services over the rig's objects and `host_state`, for calling the
  // command's body directly (another host than the rig's own, say).
  interface::plugin_creation::PluginCreationServices services(
      infra::plugin::PluginHostState& host_state) {
    return {*audio,
            host_state,
            *instances,
            *windows,
            {main_thread, nullptr, nullptr, nullptr},
            *params,
            *meters,
            *panic,
            *latencies,
            *cache,
            *ara,
            *inputs,
            harness.app(),
            daw::fail(std::string("no cache file")),
            *admission,
            nullptr};
  }

  // Whether any registry knows the instance (by its id text and runtime id).
  bool registered_anywhere(const std::string& instance_id) {
    const std::uint64_t id = daw::runtime_id_from_str(instance_id);
    bool panic_entry = false;
    if (auto snapshot = panic->snapshot()) {
      for (const auto& [text, entry] : *snapshot)
        panic_entry = panic_entry || text == instance_id;
    }
    return instances->entry(id).has_value() || windows->get_entry(id) != nullptr ||
           params->entry(id) != nullptr || latencies->record(id).has_value() || panic_entry;
  }

  CommandHarness harness;
  std::shared_ptr<runtime::AudioEngineState> audio;
  std::shared_ptr<daw::vst3::Vst3Host> host;
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances;
  std::shared_ptr<infra::plugin::PluginWindowRegistry> windows;
  std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread;
  std::shared_ptr<plugin_instances::PluginParamRegistry> params;
  std::shared_ptr<daw::mixer::MeterRegistry> meters;
  std::shared_ptr<panic_monitor::PanicMonitorRegistry> panic;
  std::shared_ptr<plugin_instances::PluginLatencyRegistry> latencies;
  std::shared_ptr<infra::plugin::PluginCacheState> cache;
  std::shared_ptr<ara::AraBridgeRuntimeRegistry> ara;
  std::shared_ptr<runtime::RealMixerInputSourceFactory> inputs;
  // Which bundles load; tests may change it between creations.
  std::shared_ptr<infra::plugin::BundleAdmissionOptions> admission;

 private:
  void manage_registries(std::shared_ptr<daw::audio_device::AudioBackend> input_backend,
                         std::optional<infra::plugin::PluginWindowApp> window_app = std::nullopt) {
    host = std::make_shared<daw::vst3::Vst3Host>();
    harness.manage(std::make_shared<infra::plugin::PluginHostState>(host));
    instances = harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
    windows = harness.manage(std::make_shared<infra::plugin::PluginWindowRegistry>());
    main_thread = std::make_shared<platform::GlibMainThreadDispatcher>();
    harness.manage(std::make_shared<infra::plugin::PluginWindowApp>(
        window_app ? std::move(*window_app)
                   : infra::plugin::PluginWindowApp{main_thread, nullptr, nullptr, nullptr}));
    params = harness.manage(std::make_shared<plugin_instances::PluginParamRegistry>());
    meters = harness.manage(std::make_shared<daw::mixer::MeterRegistry>());
    panic = harness.manage(std::make_shared<panic_monitor::PanicMonitorRegistry>());
    latencies = harness.manage(std::make_shared<plugin_instances::PluginLatencyRegistry>());
    cache = harness.manage(std::make_shared<infra::plugin::PluginCacheState>());
    ara = harness.manage(std::make_shared<ara::AraBridgeRuntimeRegistry>());
    inputs = harness.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
        runtime::make_input_hub(std::move(input_backend), kRate)));
    // Our test bundles' folder counts as a scan root: they load without a probe child.
    admission = harness.manage(std::make_shared<infra::plugin::BundleAdmissionOptions>(
        infra::plugin::BundleAdmissionOptions{{KORVANEL_TEST_VST3_DIR}, {}}));
  }

  std::uint32_t period_;
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
};

}  // namespace korvanel::testing

/*
 * Builds a test rig around a plug-in creation command: a stepped in-memory output device (or an
 * engine the caller supplies), an audio engine state, and each registry that creation writes into,
 * all kept alive by a CommandHarness through which tests run commands. The device runs only the
 * periods that `steps_` releases. `play` releases a count of periods and waits until the stream's
 * callback total reaches the figure `release` returns. `run` releases one period at a time while a
 * command is pending, so commands that wait on the audio thread can still answer. The destructor
 * calls `stop_engine`, which opens the steps and resets the runtime.
 */
#include "creation_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "daw/midi/midi_event_block.h"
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

// Joins KORVANEL_TEST_VST3_DIR with the name plus ".vst3": for example, "KvlSynth" becomes
// "<dir>/KvlSynth.vst3".
std::string test_bundle_path(std::string_view name) {
  return (std::filesystem::path(KORVANEL_TEST_VST3_DIR) / (std::string(name) + ".vst3")).string();
}
// Produces the "path|classid" form. The effect test's missing-bundle case spells out the same
// shape by hand.
std::string kvl_synth_plugin_id() {
  return test_bundle_path("KvlSynth") + "|" + std::string(kKvlSynthClassId);
}
std::string kvl_gain_plugin_id() {
  return test_bundle_path("KvlGainEffect") + "|" + std::string(kKvlGainClassId);
}

// Device options are filled in before `backend_` is built, since the backend takes them at
// construction.
CreationRig::CreationRig(std::uint32_t period, std::vector<std::uint32_t> rates,
                         std::optional<infra::plugin::PluginWindowApp> window_app)
    : period_(period), steps_(std::make_shared<daw::audio_device::FakeDeviceSteps>()) {
  // The engine's own rate always comes first, followed by the extra rates: rates {44100} gives
  // {48000, 44100}.
  std::vector<std::uint32_t> offered{kRate};
  offered.insert(offered.end(), rates.begin(), rates.end());
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, std::move(offered), true}};
  options.periods = {period};
  // Recording room is the period times 2 channels times 4096 periods; with the default 256-frame
  // period that is 2,097,152 samples.
  options.record_samples = std::size_t{period} * 2 * 4096;
  // Every device callback passes through `steps_` first; this is what makes `play` deterministic.
  options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
  backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
  audio =
      harness.manage(std::make_shared<runtime::AudioEngineState>(fake_backend_factory(*backend_)));
  // The input hub gets a separate FakeAudioBackend copied from `backend_`, not the object the
  // engine opens its streams on.
  manage_registries(std::make_shared<daw::audio_device::FakeAudioBackend>(*backend_),
                    std::move(window_app));
}

// `backend_` stays null here, so `play` and `play_while_waiting` return at once. `recorded`
// dereferences `backend_` and only works with the other constructor.
CreationRig::CreationRig(std::shared_ptr<runtime::AudioEngineState> engine,
                         std::shared_ptr<daw::audio_device::AudioBackend> input_backend)
    : period_(0), steps_(std::make_shared<daw::audio_device::FakeDeviceSteps>()) {
  audio = harness.manage(std::move(engine));
  manage_registries(std::move(input_backend));
}

CreationRig::~CreationRig() {
  // Opens the steps before the harness's objects go away, so the device is not left waiting for a
  // period that is never released.
  stop_engine();
}

void CreationRig::start_engine() {
  // ASSERT_TRUE in a void method returns early on failure. The two periods run only once the
  // stream has started.
  ASSERT_TRUE(audio->start());
  play(2);
}

void CreationRig::stop_engine() {
  // The gate is opened before the reset, so a device held before a period is not blocked while the
  // runtime is dropped. If the weak runtime slot has expired, only the opening happens.
  steps_->open();
  if (auto slot = audio->runtime_slot().lock()) (*slot)->reset();
}

void CreationRig::run_free() {
  steps_->open();
}

void CreationRig::play(std::uint32_t periods) {
  // Does nothing when there is no backend or no stream has opened yet.
  if (!backend_ || !backend_->last_stream()) return;
  // `release` returns the cumulative callback count to wait for. The wait is bounded by ten
  // seconds scaled by the test time scale.
  const std::uint32_t total = steps_->release(periods);
  ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total, scaled(std::chrono::seconds(10))));
}

void CreationRig::play_while_waiting() {
  const auto stream = backend_ ? backend_->last_stream() : nullptr;
  // A command may restart or drop the stream, so a closed or missing stream means there is no
  // period to release.
  if (!stream || stream->closed()) return;
  const std::uint32_t total = steps_->release(1);
  const bool ran = stream->wait_for_callbacks(total, scaled(std::chrono::seconds(10)));
  // A stream closing during the wait counts as success, not as a stalled device.
  ASSERT_TRUE(ran || stream->closed());
}

std::vector<float> CreationRig::recorded() const {
  return backend_->last_stream()->recorded();
}

// `start` returns without blocking; the loop pumps one period every 300 µs for up to 15 scaled
// seconds. After that, `pending.wait()` supplies the answer.
CallAnswer CreationRig::run(std::string_view name, const std::string& arguments) {
  auto pending = harness.start(name, arguments);
  const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(15));
  while (!pending.answered() && std::chrono::steady_clock::now() < until) {
    play_while_waiting();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return pending.wait();
}

void CreationRig::send_note(const std::string& instance_id, daw::midi::MidiMessage message) {
  // The block has capacity 16, a 0–256 frame window and the message at offset 0. The target node
  // id is derived from the instance text with the same `runtime_id_from_str` that creation uses.
  auto block =
      std::make_unique<daw::midi::MidiEventBlock>(daw::midi::MidiEventBlock::with_capacity(16));
  block->set_window(0, 256);
  block->push_in_order({message, 0});
  ASSERT_TRUE(audio->send_audio_command(runtime::AudioCommand(
      runtime::cmd::MergeMidiBlock{daw::runtime_id_from_str(instance_id), std::move(block)})));
}

CallAnswer CreationRig::create(const std::string& members) {
  // Uses `harness.call` rather than `run`, so no periods are pumped while the command is pending.
  return harness.call("plugin_instance_create", "{" + members + "}");
}

// Builds "trackId":"<track>","pluginId":"<synth id>","slot":"instrument","instanceId":"<id>".
// `extra` is appended verbatim and therefore must start with a comma.
CallAnswer CreationRig::create_synth(const std::string& track_id, const std::string& instance_id,
                                     const std::string& extra) {
  return create(R"("trackId":")" + track_id + R"(","pluginId":")" + kvl_synth_plugin_id() +
                R"(","slot":"instrument","instanceId":")" + instance_id + "\"" + extra);
}

interface::plugin_creation::PluginCreationServices CreationRig::services(
    infra::plugin::PluginHostState& host_state) {
  // Brace initialisation follows PluginCreationServices' member order. The cache file entry is
  // always a failure carrying "no cache file".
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

bool CreationRig::registered_anywhere(const std::string& instance_id) {
  // The panic registry is keyed by id text; the other four registries are checked by runtime id.
  const std::uint64_t id = daw::runtime_id_from_str(instance_id);
  bool panic_entry = false;
  if (auto snapshot = panic->snapshot()) {
    for (const auto& [text, entry] : *snapshot)
      panic_entry = panic_entry || text == instance_id;
  }
  return instances->entry(id).has_value() || windows->get_entry(id) != nullptr ||
         params->entry(id) != nullptr || latencies->record(id).has_value() || panic_entry;
}

void CreationRig::manage_registries(std::shared_ptr<daw::audio_device::AudioBackend> input_backend,
                                    std::optional<infra::plugin::PluginWindowApp> window_app) {
  // The host is created first because PluginHostState wraps it.
  host = std::make_shared<daw::vst3::Vst3Host>();
  harness.manage(std::make_shared<infra::plugin::PluginHostState>(host));
  instances = harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  windows = harness.manage(std::make_shared<infra::plugin::PluginWindowRegistry>());
  // Must exist before the default PluginWindowApp below, which is built over it.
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
  // The input hub is built at kRate over the caller's (or the copied) backend.
  inputs = harness.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
      runtime::make_input_hub(std::move(input_backend), kRate)));
  // Our test bundles' folder counts as a scan root: they load without a probe child.
  admission = harness.manage(std::make_shared<infra::plugin::BundleAdmissionOptions>(
      infra::plugin::BundleAdmissionOptions{{KORVANEL_TEST_VST3_DIR}, {}}));
}

}  // namespace korvanel::testing

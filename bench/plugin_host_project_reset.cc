// The reset before a project load (part of plugin_host_bench): 32 tracks, each with our test
// synth and a ZamCompX2 in its chain, playing on the in-memory device. "korvanel" runs the
// command's body (the runner with every editor retired, the new mixer built and exchanged,
// every registry cleared); "rebuild" builds the same mixer, submits the exchange and clears
// the same registries by hand. Both end once the old mixer has come back and every instance
// in it is released on a GLib main loop, a step per job. Items are plug-in instances.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "fake_backend_factory.h"
#include "korvanel/engine_config/plugin_runtime_clear.h"
#include "korvanel/interface/plugin_runtime_commands/project_runtime_reset.h"
#include "korvanel/runtime/audio_runtime.h"
#include "timed_main_thread.h"

namespace {

using korvanel::interface::plugin_retirement::PluginRuntimeServices;
namespace runtime = korvanel::runtime;

constexpr int kTracks = 32;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 512;

std::unique_ptr<daw::plugin::PluginInstance> instance_of(const char* bundle) {
  auto classes = daw::vst3::scan_vst3_bundle(bundle);
  if (!classes || classes->empty()) return nullptr;
  auto made = daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr,
                                              classes->front().identifier);
  if (!made || !(*made)->activate(kRate, kBlock)) return nullptr;
  return std::move(*made);
}

// A playing engine with the 32 tracks and their plug-ins registered.
class ResetWorld {
 public:
  ResetWorld()
      : backend_(std::make_shared<daw::audio_device::FakeAudioBackend>(device())),
        audio_(korvanel::testing::fake_backend_factory(*backend_)) {
    services_.windows = std::make_shared<korvanel::infra::plugin::PluginWindowRegistry>();
    services_.params = std::make_shared<korvanel::plugin_instances::PluginParamRegistry>();
    services_.panic = std::make_shared<korvanel::panic_monitor::PanicMonitorRegistry>();
    services_.latencies = std::make_shared<korvanel::plugin_instances::PluginLatencyRegistry>();
    services_.ara = std::make_shared<korvanel::ara::AraBridgeRuntimeRegistry>();
    services_.meters = std::make_shared<daw::mixer::MeterRegistry>();
    services_.retirement = runtime::PluginRetireQueue::create(main_thread_);
    audio_.set_plugin_retire_queue(services_.retirement);
    for (int i = 0; i < kTracks; ++i) args_.track_ids.push_back("track-" + std::to_string(i));
  }
  ~ResetWorld() {
    if (auto slot = audio_.runtime_slot().lock()) (*slot)->reset();
    wait_until_released();
    // The queue goes before its main loop: the loop's last job may still hold it, so one more
    // job, waited for, lets it go there first.
    audio_.set_plugin_retire_queue(nullptr);
    services_.retirement.reset();
    (void)main_thread_->run_on_main_thread(korvanel::platform::MainThreadTask([] {}));
  }

  // False when a plug-in is missing.
  bool populate() {
    if (!audio_.running() && !audio_.start()) return false;
    for (int i = 0; i < kTracks; ++i) {
      const std::string& track = args_.track_ids[static_cast<std::size_t>(i)];
      auto synth = instance_of(KORVANEL_TEST_VST3_DIR "/KvlSynth.vst3");
      auto zam = instance_of("/usr/lib/vst3/ZamCompX2.vst3");
      if (!synth || !zam) return false;
      const std::uint64_t node = daw::runtime_id_from_str(track + "-synth");
      const daw::plugin::PluginIdentifier identifier =
          daw::plugin::Vst3PluginIdentifier{track, "bench"};
      if (!audio_.send_audio_command(runtime::cmd::InsertInstrumentNode{
              node,
              std::make_unique<daw::engine::PluginInstrumentNode>(std::move(synth), kBlock, track),
              daw::mixer::make_shared_text(track), daw::mixer::NodeParts::complete(), {}})) {
        return false;
      }
      if (!audio_.send_audio_command(runtime::cmd::InsertPlugin{
              0, 1, node, daw::engine::EffectSlotParts::make(std::move(zam))})) {
        return false;
      }
      engine_turns(1);  // the ring is short: let the callback take the two commands
      instances_.register_instrument(node, track, identifier, *services_.latencies);
      const std::uint64_t effect = daw::runtime_id_from_str(track + "-zam");
      instances_.register_effect(effect, identifier, node);
      for (const std::uint64_t id : {node, effect}) {
        services_.params->register_instance(
            id, std::to_string(id), std::make_shared<daw::plugin::ParamValueBuffer>(0), {},
            nullptr);
        services_.latencies->insert(id, 0);
      }
    }
    engine_turns(8);
    return true;
  }

  // The command's body, as the page's command runs it on its blocking worker.
  bool reset() {
    return static_cast<bool>(korvanel::interface::plugin_runtime_commands::
                                 reset_plugin_runtime_for_project_load(args_, audio_, instances_,
                                                                       services_));
  }
  // The same mixer and exchange, and the same registries cleared, by hand.
  bool rebuild() {
    {
      auto slot = audio_.runtime_slot().lock();
      if (!slot || !**slot) return false;
      runtime::AudioRuntime& running = ***slot;
      auto state =
          runtime::build_engine_mixer_state(running, args_.track_ids, audio_.output_routing());
      runtime::register_fixed_owner_gates(state->mixer, *audio_.owner_gates());
      runtime::attach_bus_meter_cells(state->mixer, *services_.meters);
      services_.retirement->take_hold(runtime::PluginRetireQueue::kMixerReplacement);
      if (running.submit_audio_command(runtime::cmd::SwapMixer{std::move(state)})) return false;
    }
    audio_.project_generation()->fetch_add(1);
    audio_.source_registry().reset_keeping_tracks(args_.track_ids);
    korvanel::engine_config::clear_plugin_runtime(
        {services_.params.get(), services_.panic.get(), services_.latencies.get(), &instances_,
         {}},
        {services_.meters.get(), &args_.audio_track_ids});
    return true;
  }

  // The engine thread's part until the old mixer is back and released on the main loop.
  void wait_until_released() {
    std::atomic<bool> done{false};
    services_.retirement->defer_or_run(
        korvanel::platform::MainThreadTask([&done] { done.store(true); }));
    while (!done.load()) engine_turns(1);
  }

  double longest_main_job_us() const { return main_thread_->longest_job_us(); }

 private:
  static daw::audio_device::FakeDeviceOptions device() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {daw::audio_device::FakeDevice{
        "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
    options.periods = {kBlock};
    options.pace = std::chrono::microseconds(250);
    return options;
  }
  void engine_turns(int turns) {
    for (int i = 0; i < turns; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(250));
      std::vector<runtime::ReclaimItem> items;
      if (auto slot = audio_.runtime_slot().lock(); slot && **slot) {
        items = (**slot)->drain_reclaim_ring();
      }
      runtime::route_reclaimed(std::move(items), services_.retirement.get());
    }
  }

  std::shared_ptr<korvanel::bench::TimedMainThread> main_thread_ =
      std::make_shared<korvanel::bench::TimedMainThread>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  runtime::AudioEngineState audio_;
  korvanel::plugin_instances::PluginInstanceMap instances_;
  PluginRuntimeServices services_;
  korvanel::protocol::ProjectRuntimeResetArgs args_;
};

template <bool (ResetWorld::*Change)()>
void run_reset(benchmark::State& state) {
  ResetWorld world;
  for (auto _ : state) {
    state.PauseTiming();
    if (!world.populate()) {
      state.SkipWithError("KvlSynth or ZamCompX2 is not available");
      break;
    }
    state.ResumeTiming();
    if (!(world.*Change)()) {
      state.SkipWithError("the mixer exchange was refused");
      break;
    }
    world.wait_until_released();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kTracks);
  state.counters["longest_main_job_us"] = world.longest_main_job_us();
}

void BM_ProjectReset_korvanel(benchmark::State& state) { run_reset<&ResetWorld::reset>(state); }
void BM_ProjectReset_rebuild(benchmark::State& state) { run_reset<&ResetWorld::rebuild>(state); }

BENCHMARK(BM_ProjectReset_korvanel)->Name("BM_ProjectReset/korvanel")->UseRealTime()->Iterations(8);
BENCHMARK(BM_ProjectReset_rebuild)->Name("BM_ProjectReset/rebuild")->UseRealTime()->Iterations(8);

}  // namespace

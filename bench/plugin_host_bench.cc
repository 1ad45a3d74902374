// A real effect (the zam-plugins compressor) through the instance's process call, against
// the plug-in's own process called with hand-prepared data: what the host adds per block.
// Also a state round trip through the host against the plug-in's own state calls, and a
// state read of a compressor the audio thread owns, through the plug-in control worker, and the
// reorder of an effect chain through the page command's body against bare submission.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/base64.h"
#include "daw/core/page_event_emitter.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/glib_main_thread_executor.h"
#include "daw/plugin_vst3/memory_stream.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "korvanel/interface/plugin_chain_commands/plugin_chain_commands.h"
#include "korvanel/interface/plugin_creation/plugin_instance_create.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "fake_backend_factory.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "runtime_test_support.h"
#include "test_plugins.h"
#include "timed_main_thread.h"

namespace {

using namespace daw::vst3;

constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kRate = 48000;
constexpr int kEventsPerBlock = 16;
constexpr int kParamChangesPerBlock = 4;

// The first class of `bundle`, activated for kFrames-frame blocks; none when it is missing.
std::unique_ptr<Vst3PluginInstance> activated_instance(const char* bundle) {
  auto classes = scan_vst3_bundle(bundle);
  if (!classes || classes->empty()) return nullptr;
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, classes->front().identifier);
  if (!made || !(*made)->activate(kRate, kFrames)) return nullptr;
  return std::move(*made);
}

std::unique_ptr<Vst3PluginInstance> make_compressor() {
  return activated_instance("/usr/lib/vst3/ZamCompX2.vst3");
}

std::vector<float> interleaved_sine() {
  std::vector<float> samples(2 * kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    samples[2 * i] = samples[2 * i + 1] =
        0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 1000.0 * i / kRate));
  }
  return samples;
}

// Ids of the first parameters the plug-in lets a host automate.
std::vector<std::uint32_t> automatable(const Vst3PluginInstance& instance) {
  std::vector<std::uint32_t> ids;
  for (const auto& param : instance.descriptor().params) {
    if (param.can_automate && ids.size() < kParamChangesPerBlock) ids.push_back(param.param_id);
  }
  return ids;
}

void BM_ProcessZam_korvanel(benchmark::State& state) {
  auto instance = make_compressor();
  if (!instance) {
    state.SkipWithError("ZamCompX2 is not available");
    return;
  }
  std::vector<float> input = interleaved_sine();
  std::vector<float> output(input.size());
  std::vector<daw::midi::MidiEvent> events;
  for (int i = 0; i < kEventsPerBlock; ++i) {
    events.push_back({daw::midi::MidiMessage::control_change(0, 1, static_cast<std::uint8_t>(i)),
                      static_cast<std::uint32_t>(i * 32)});
  }
  const std::vector<std::uint32_t> params = automatable(*instance);
  daw::midi::MidiEventList midi_out;
  daw::ProcessContext context;
  context.frame_count = kFrames;
  context.sample_rate = kRate;
  auto in_view = daw::AudioBufferView::create(input.data(), input.size(), kFrames, 2);
  auto out_view = daw::AudioBufferView::create(output.data(), output.size(), kFrames, 2);
  auto request =
      daw::plugin::PluginProcessRequest::create(context, *in_view, *out_view, events, midi_out);
  std::uint32_t block = 0;
  for (auto _ : state) {
    for (std::size_t p = 0; p < params.size(); ++p) {
      instance->set_param_at(params[p], 0.25f + 0.01f * static_cast<float>(block % 8),
                             static_cast<std::uint32_t>(p * 100));
    }
    auto status = instance->process(*request);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(output.data());
    ++block;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

void BM_ProcessZam_direct(benchmark::State& state) {
  auto instance = make_compressor();
  if (!instance) {
    state.SkipWithError("ZamCompX2 is not available");
    return;
  }
  std::vector<float> in_left(kFrames), in_right(kFrames), out_left(kFrames), out_right(kFrames);
  const std::vector<float> source = interleaved_sine();
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    in_left[i] = source[2 * i];
    in_right[i] = source[2 * i + 1];
  }
  float* inputs[2] = {in_left.data(), in_right.data()};
  float* outputs[2] = {out_left.data(), out_right.data()};
  // The compressor's main input is bus 0; the side-chain bus after it is not handed over.
  AudioBusBuffers in_buses[2] = {};
  in_buses[0].numChannels = 2;
  in_buses[0].channelBuffers32 = inputs;
  AudioBusBuffers out_bus{};
  out_bus.numChannels = 2;
  out_bus.channelBuffers32 = outputs;

  const std::vector<std::uint32_t> params = automatable(*instance);
  auto changes = make_host_object<InputParameterChanges>(params.size());
  auto events = make_host_object<InputEventList>();
  auto out_events = make_host_object<OutputEventList>();
  auto out_changes = make_host_object<DiscardedParameterChanges>();
  for (int i = 0; i < kEventsPerBlock; ++i) {
    Event event{};
    event.sampleOffset = i * 32;
    event.flags = Event::kIsLive;
    event.type = Event::kNoteOnEvent;
    event.noteOn = {0, static_cast<int16>(60 + i), 0.0f, 0.5f, 0, -1};
    events->push(event);
  }
  ProcessContext context{};
  context.state = ProcessContext::kTempoValid;
  context.sampleRate = kRate;
  context.tempo = 120.0;
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = kFrames;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = in_buses;
  data.outputs = &out_bus;
  data.inputParameterChanges = changes.get();
  data.outputParameterChanges = out_changes.get();
  data.inputEvents = events.get();
  data.outputEvents = out_events.get();
  data.processContext = &context;
  std::uint32_t block = 0;
  for (auto _ : state) {
    for (std::size_t p = 0; p < params.size(); ++p) {
      changes->set(p, params[p], 0.25 + 0.01 * (block % 8), static_cast<int32>(p * 100));
    }
    changes->set_used(params.size());
    const tresult result = instance->processor()->process(data);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out_left.data());
    ++block;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

}  // namespace

BENCHMARK(BM_ProcessZam_korvanel)->Name("BM_ProcessZam/korvanel");
BENCHMARK(BM_ProcessZam_direct)->Name("BM_ProcessZam/direct");

// A state round trip of a zam compressor: capture, then restore. "korvanel" goes through the
// host's main-thread wrapper from a worker (this thread) while another thread runs a GLib
// main loop as the main thread. "direct" makes the same getState and setState calls on the
// plug-in itself, on its own thread.
namespace state_round_trip {

struct MainLoopThread {
  MainLoopThread() {
    thread = std::thread([this] {
      auto built = std::make_shared<GlibMainThreadExecutor>();
      loop = g_main_loop_new(nullptr, FALSE);
      {
        const std::lock_guard lock(mutex);
        executor = built;
      }
      ready.notify_all();
      g_main_loop_run(loop);
    });
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return executor != nullptr; });
  }
  ~MainLoopThread() {
    g_main_loop_quit(loop);
    thread.join();
    g_main_loop_unref(loop);
  }

  std::mutex mutex;
  std::condition_variable ready;
  std::shared_ptr<GlibMainThreadExecutor> executor;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

const char* kBundle = "/usr/lib/vst3/ZamComp.vst3";

}  // namespace state_round_trip

void BM_StateRoundTrip_korvanel(benchmark::State& state) {
  using namespace state_round_trip;
  auto classes = scan_vst3_bundle(kBundle);
  if (!classes || classes->empty()) {
    state.SkipWithError("ZamComp is not available");
    return;
  }
  MainLoopThread main_thread;
  std::unique_ptr<daw::plugin::PluginInstance> instance;
  {
    Vst3Host host;
    static_cast<void>(host.install_main_thread_executor(main_thread.executor));
    auto made = host.instantiate(classes->front().identifier);
    if (!made) {
      state.SkipWithError(made.error().message.c_str());
      return;
    }
    instance = std::move(*made);
  }
  for (auto _ : state) {
    auto bundle = instance->capture_state_bundle();
    if (!bundle || !instance->restore_state_bundle(*bundle)) {
      state.SkipWithError("state round trip failed");
      break;
    }
    benchmark::DoNotOptimize(bundle->component.data());
    // The restore's edits reach the processor before the next capture, as the control
    // worker would have it; that is processing, not state transfer, so it is not timed.
    state.PauseTiming();
    const bool flushed = static_cast<bool>(instance->flush_parameters());
    state.ResumeTiming();
    if (!flushed) {
      state.SkipWithError("flush failed");
      break;
    }
  }
  // Torn down on the main thread while its loop still runs.
  static_cast<void>(instance->destroy());
  instance.reset();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_StateRoundTrip_direct(benchmark::State& state) {
  using namespace state_round_trip;
  auto classes = scan_vst3_bundle(kBundle);
  if (!classes || classes->empty()) {
    state.SkipWithError("ZamComp is not available");
    return;
  }
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, classes->front().identifier);
  if (!made) {
    state.SkipWithError("ZamComp did not instantiate");
    return;
  }
  IComponent* component = (*made)->component();
  IEditController* controller = (*made)->controller();
  for (auto _ : state) {
    auto component_out = make_host_object<MemoryStream>();
    auto controller_out = make_host_object<MemoryStream>();
    component->getState(component_out.get());
    const tresult controller_state = controller->getState(controller_out.get());
    const std::vector<std::uint8_t> component_bytes = component_out->bytes();
    const std::vector<std::uint8_t> controller_bytes = controller_out->bytes();
    auto component_in = make_host_object<MemoryStream>(component_bytes);
    auto controller_component_in = make_host_object<MemoryStream>(component_bytes);
    component->setState(component_in.get());
    controller->setComponentState(controller_component_in.get());
    if (controller_state == kResultOk) {
      auto controller_in = make_host_object<MemoryStream>(controller_bytes);
      controller->setState(controller_in.get());
    }
    benchmark::DoNotOptimize(component_bytes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The same capture and restore on a bare instance without an executor: the host's own work
// without the trips to the main thread.
void BM_StateRoundTrip_no_executor(benchmark::State& state) {
  using namespace state_round_trip;
  auto classes = scan_vst3_bundle(kBundle);
  if (!classes || classes->empty()) {
    state.SkipWithError("ZamComp is not available");
    return;
  }
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, classes->front().identifier);
  if (!made) {
    state.SkipWithError("ZamComp did not instantiate");
    return;
  }
  Vst3PluginInstance& instance = **made;
  for (auto _ : state) {
    auto bundle = instance.capture_state_bundle();
    if (!bundle || !instance.restore_state_bundle(*bundle)) {
      state.SkipWithError("state round trip failed");
      break;
    }
    benchmark::DoNotOptimize(bundle->component.data());
    state.PauseTiming();
    const bool flushed = static_cast<bool>(instance.flush_parameters());
    state.ResumeTiming();
    if (!flushed) {
      state.SkipWithError("flush failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_StateRoundTrip_korvanel)->Name("BM_StateRoundTrip/korvanel")->UseRealTime();
BENCHMARK(BM_StateRoundTrip_direct)->Name("BM_StateRoundTrip/direct")->UseRealTime();
BENCHMARK(BM_StateRoundTrip_no_executor)->Name("BM_StateRoundTrip/no_executor")->UseRealTime();

// A component state read of the compressor while the audio thread owns it: the request goes
// through the plug-in control worker, which has the callback (the in-memory device playing
// 128-frame periods at 48 kHz in real time) lend the instance and take it back. "periods" is
// the protocol's floor, written out by hand: two callback periods of waiting per request.
// "direct" is the same capture called on an instance nobody else holds.
namespace state_via_worker {

constexpr std::uint32_t kPeriod = 128;
constexpr auto kPeriodTime = std::chrono::microseconds(1'000'000 * kPeriod / kRate);

std::unique_ptr<korvanel::runtime::AudioRuntime> running_compressor() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
  options.periods = {kPeriod};
  options.pace = kPeriodTime;
  const daw::audio_device::AudioStreamFormat format{kRate, kPeriod, 2};
  auto started = korvanel::runtime::AudioRuntime::start(
      std::make_unique<daw::audio_device::FakeAudioBackend>(options), std::nullopt, std::nullopt,
      format, format, {}, {});
  if (!started) return nullptr;
  auto compressor = make_compressor();
  if (!compressor) return nullptr;
  namespace cmd = korvanel::runtime::cmd;
  if ((*started)->submit_audio_command(cmd::InsertPlugin{
          0, 1, daw::audio_graph::kMasterNodeId,
          daw::engine::EffectSlotParts::make(std::move(compressor))})) {
    return nullptr;
  }
  std::this_thread::sleep_for(50 * kPeriodTime);  // applied, and the first pages touched
  return std::move(*started);
}

void BM_StateViaWorker_korvanel(benchmark::State& state) {
  auto runtime = running_compressor();
  if (!runtime) {
    state.SkipWithError("ZamCompX2 on the in-memory device did not start");
    return;
  }
  const korvanel::runtime::ControlTarget master{daw::audio_graph::kMasterNodeId,
                                               korvanel::runtime::ControlTarget::kEffect, 0};
  for (auto _ : state) {
    auto pending = runtime->plugin_control().get_state(master, runtime->last_midi_epoch());
    if (!pending) {
      state.SkipWithError("request refused");
      break;
    }
    auto answer = pending->receiver.receive_for(std::chrono::seconds(5));
    if (answer.status != korvanel::runtime::ReceiveStatus::Value || !*answer.value) {
      state.SkipWithError("no state");
      break;
    }
    benchmark::DoNotOptimize((*answer.value)->payload.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_StateViaWorker_periods(benchmark::State& state) {
  for (auto _ : state) std::this_thread::sleep_for(2 * kPeriodTime);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_StateViaWorker_direct(benchmark::State& state) {
  auto compressor = make_compressor();
  if (!compressor) {
    state.SkipWithError("ZamCompX2 is not available");
    return;
  }
  for (auto _ : state) {
    auto bytes = compressor->get_state();
    if (!bytes) {
      state.SkipWithError("no state");
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace state_via_worker

BENCHMARK(state_via_worker::BM_StateViaWorker_korvanel)
    ->Name("BM_StateViaWorker/korvanel")
    ->UseRealTime();
BENCHMARK(state_via_worker::BM_StateViaWorker_periods)
    ->Name("BM_StateViaWorker/periods")
    ->UseRealTime();
BENCHMARK(state_via_worker::BM_StateViaWorker_direct)->Name("BM_StateViaWorker/direct");

// Releasing a replaced mixer: 16 instrument nodes of our test synth, each with a ZamCompX2
// effect. "korvanel" queues it from a worker (this thread) into the plug-in retire queue,
// which releases it on a GLib main loop run by another thread, one step per main-thread job;
// "direct" runs the same teardown steps in a loop on this thread, as its main thread. Items
// are plug-in instances; the longest main-thread job is reported in microseconds.
namespace retire_mixer {

constexpr int kNodes = 16;

const char* kSynthBundle = KORVANEL_TEST_VST3_DIR "/KvlSynth.vst3";

// The mixer the audio thread hands back, as the engine thread receives it; none when a
// plug-in is missing.
std::optional<korvanel::runtime::ReclaimItem> replaced_mixer() {
  auto state = std::make_unique<korvanel::runtime::MixerState>(
      korvanel::runtime::testing::routed_mixer(kNodes));
  for (int node = 0; node < kNodes; ++node) {
    auto synth = activated_instance(kSynthBundle);
    auto effect = make_compressor();
    if (!synth || !effect) return std::nullopt;
    auto source =
        std::make_unique<daw::engine::PluginInstrumentNode>(std::move(synth), kFrames, "synth");
    source->append_effect(std::move(effect));
    const std::uint64_t id = 1000 + static_cast<std::uint64_t>(node);
    // A fresh mixer displaces nothing.
    (void)state->mixer.insert_source(id, std::move(source), daw::mixer::NodeParts::complete());
    state->instrument_nodes.push_back(id);
  }
  return korvanel::runtime::ReclaimItem{korvanel::runtime::ReclaimItem::Payload(
      std::in_place_index<korvanel::runtime::ReclaimItem::kMixerState>, std::move(state))};
}

using korvanel::bench::TimedMainThread;

}  // namespace retire_mixer

void BM_RetireMixer_korvanel(benchmark::State& state) {
  using namespace retire_mixer;
  auto main_thread = std::make_shared<TimedMainThread>();
  auto queue = korvanel::runtime::PluginRetireQueue::create(main_thread);
  for (auto _ : state) {
    state.PauseTiming();
    auto item = replaced_mixer();
    if (!item) {
      state.SkipWithError("KvlSynth or ZamCompX2 is not available");
      break;
    }
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    state.ResumeTiming();
    queue->push(std::move(*item));
    // Deferred while the mixer is queued: it runs on the main thread once the mixer is gone.
    queue->defer_or_run(korvanel::platform::MainThreadTask([&] {
      const std::lock_guard lock(mutex);
      done = true;
      released.notify_all();
    }));
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return done; });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kNodes);
  state.counters["longest_main_job_us"] = main_thread->longest_job_us();
}

void BM_RetireMixer_direct(benchmark::State& state) {
  using namespace retire_mixer;
  double longest_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto replaced = replaced_mixer();
    if (!replaced) {
      state.SkipWithError("KvlSynth or ZamCompX2 is not available");
      break;
    }
    korvanel::runtime::ReclaimItem item = std::move(*replaced);
    replaced.reset();
    state.ResumeTiming();
    bool more = true;
    while (more) {
      const auto start = std::chrono::steady_clock::now();
      more = item.teardown_step();
      longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kNodes);
  state.counters["longest_main_job_us"] = longest_us;
}

BENCHMARK(BM_RetireMixer_korvanel)->Name("BM_RetireMixer/korvanel")->UseRealTime()->Iterations(20);
BENCHMARK(BM_RetireMixer_direct)->Name("BM_RetireMixer/direct")->UseRealTime()->Iterations(20);

// Creating an instrument: "korvanel" runs the creation command's body, re-creating our test
// synth under one id on a running engine over the in-memory device (the plan, the old
// editor entry retired, instantiate, activate, the saved state restored, the node installed,
// every registry, the replaced instrument released); "host" makes the same bundle's instance
// with Vst3Host::instantiate, activates it and restores the same state, alone. Items are
// creations. A prober thread takes the engine state lock all the while: its longest wait is
// the stall the creation's commit causes everyone else who needs that lock.
namespace create_instrument {

namespace creation = korvanel::interface::plugin_creation;

const std::string kSynthId = std::string(KORVANEL_TEST_VST3_DIR) + "/KvlSynth.vst3";
constexpr const char* kSynthClass = "4B564C53594E5448494E5354524D4E54";

class NoPage final : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view, std::string_view) override { return {}; }
};

// The synth's state after a default creation, captured once.
std::vector<std::uint8_t> synth_state(Vst3Host& host) {
  auto made = host.instantiate(daw::plugin::Vst3PluginIdentifier{kSynthId, kSynthClass});
  if (!made || !(*made)->activate(kRate, 4096)) return {};
  auto state = (*made)->get_state();
  return state ? *state : std::vector<std::uint8_t>{};
}

// Longest wait for the engine state lock while it runs, in microseconds.
class LockProber {
 public:
  explicit LockProber(korvanel::runtime::AudioEngineState& audio)
      : thread_([this, &audio] {
          while (!stop_.load()) {
            const auto before = std::chrono::steady_clock::now();
            { auto slot = audio.runtime_slot().lock(); }
            const auto waited = std::chrono::steady_clock::now() - before;
            longest_ = std::max(longest_, waited);
            if (waited > std::chrono::microseconds(20)) {
              blocked_total_ += waited;
              ++blocked_;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}
  ~LockProber() { stop(); }
  // Stops probing; the longest wait and the mean of the waits that found the lock held.
  std::pair<double, double> stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    const double mean =
        blocked_ == 0
            ? 0.0
            : std::chrono::duration<double, std::micro>(blocked_total_).count() / blocked_;
    return {std::chrono::duration<double, std::micro>(longest_).count(), mean};
  }

 private:
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::duration longest_{};
  std::chrono::steady_clock::duration blocked_total_{};
  std::uint64_t blocked_ = 0;
  std::thread thread_;
};

void BM_CreateInstrument_korvanel(benchmark::State& state) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
  options.periods = {256};
  options.pace = std::chrono::microseconds(1000);
  daw::audio_device::FakeAudioBackend backend(options);
  korvanel::runtime::AudioEngineState audio(korvanel::testing::fake_backend_factory(backend));
  if (!audio.start()) {
    state.SkipWithError("engine did not start");
    return;
  }
  auto host = std::make_shared<Vst3Host>();
  korvanel::infra::plugin::PluginHostState host_state(host);
  korvanel::plugin_instances::PluginInstanceMap instances;
  korvanel::infra::plugin::PluginWindowRegistry windows;
  korvanel::plugin_instances::PluginParamRegistry params;
  daw::mixer::MeterRegistry meters;
  korvanel::panic_monitor::PanicMonitorRegistry panic;
  korvanel::plugin_instances::PluginLatencyRegistry latencies;
  korvanel::infra::plugin::PluginCacheState cache;
  korvanel::ara::AraBridgeRuntimeRegistry ara;
  korvanel::runtime::RealMixerInputSourceFactory inputs(korvanel::runtime::make_input_hub(
      std::make_shared<daw::audio_device::FakeAudioBackend>(backend), kRate));
  NoPage page;
  korvanel::infra::plugin::PluginWindowApp window_app{
      korvanel::platform::build_main_thread_dispatcher(), nullptr, nullptr, nullptr};
  creation::PluginCreationServices services{
      audio,
      host_state,
      instances,
      windows,
      window_app,
      params,
      meters,
      panic,
      latencies,
      cache,
      ara,
      inputs,
      page,
      daw::fail(std::string("no cache file")),
      korvanel::infra::plugin::BundleAdmissionOptions{{KORVANEL_TEST_VST3_DIR}, {}},
      nullptr};
  creation::PluginCreateRequest request{
      "t-keys",     kSynthId + "|" + kSynthClass,           "instrument",
      std::nullopt, daw::base64_encode(synth_state(*host)), "lead",
      std::nullopt};
  const auto drain = [&audio] {
    if (auto slot = audio.runtime_slot().lock()) (**slot)->drain_reclaimed();
  };
  for (int i = 0; i < 3; ++i) {  // warm-up: module loaded, first touches done
    if (!creation::create_plugin_instance(request, services)) {
      state.SkipWithError("creation failed");
      return;
    }
    drain();
  }
  LockProber prober(audio);
  for (auto _ : state) {
    auto created = creation::create_plugin_instance(request, services);
    if (!created) {
      state.SkipWithError(created.error().c_str());
      break;
    }
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }
  const auto [longest, mean] = prober.stop();
  state.counters["engine_lock_longest_wait_us"] = longest;
  state.counters["engine_lock_mean_blocked_wait_us"] = mean;
  state.SetItemsProcessed(state.iterations());
  if (auto slot = audio.runtime_slot().lock()) (*slot)->reset();
}

void BM_CreateInstrument_host(benchmark::State& state) {
  Vst3Host host;
  const std::vector<std::uint8_t> saved = synth_state(host);
  const daw::plugin::PluginIdentifier identifier =
      daw::plugin::Vst3PluginIdentifier{kSynthId, kSynthClass};
  for (auto _ : state) {
    auto made = host.instantiate(identifier);
    if (!made || !(*made)->activate(kRate, 4096) ||
        !(*made)->restore_state_bundle({saved, std::nullopt})) {
      state.SkipWithError("creation failed");
      break;
    }
    benchmark::DoNotOptimize(made->get());
    // Releasing the instance is not part of its creation (the other side releases the
    // replaced synth off the clock too).
    state.PauseTiming();
    made->reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CreateInstrument_korvanel)->Name("BM_CreateInstrument/korvanel")->UseRealTime();
BENCHMARK(BM_CreateInstrument_host)->Name("BM_CreateInstrument/host")->UseRealTime();

}  // namespace create_instrument

// Reordering an eight-effect chain of a running engine (the in-memory device playing as fast
// as it can): "korvanel" is the page command's body, with its locks, checks, permutation and
// the map refiled; "submit" sends the same reorder commands straight to the engine. Both
// alternate two orders and, on a full ring, release what the callback handed back and try
// again. Items are commands.
namespace reorder_chain {

namespace chain = korvanel::interface::plugin_chain_commands;

constexpr int kEffects = 8;
const std::string kTrack = "bench-track";

struct RunningChain {
  std::shared_ptr<korvanel::runtime::AudioEngineState> audio;
  korvanel::plugin_instances::PluginInstanceMap instances;
  std::uint64_t owner = 0;
  std::vector<std::string> forward;
  std::vector<std::string> backward;
};

std::unique_ptr<RunningChain> running_chain() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
  options.periods = {128};
  const daw::audio_device::FakeAudioBackend backend(options);
  auto running = std::make_unique<RunningChain>();
  running->audio = std::make_shared<korvanel::runtime::AudioEngineState>(
      korvanel::testing::fake_backend_factory(backend));
  if (!running->audio->start()) return nullptr;
  namespace cmd = korvanel::runtime::cmd;
  running->owner = daw::audio_graph::track_input_node_id(kTrack);
  running->audio->source_registry().register_track(kTrack);
  if (!running->audio->send_audio_command(cmd::InsertSource{
          running->owner, std::make_unique<korvanel::runtime::testing::ConstantSource>(0.0f),
          daw::mixer::NodeParts::complete()})) {
    return nullptr;
  }
  for (int i = 0; i < kEffects; ++i) {
    const std::string id = "fx-" + std::to_string(i);
    if (!running->audio->send_audio_command(korvanel::runtime::insert_plugin(
            korvanel::runtime::InsertChainKind::kEffect, 0, running->owner,
            daw::engine::EffectSlotParts::make(
                std::make_unique<korvanel::testing::GainEffect>(1.0f))))) {
      return nullptr;
    }
    running->instances.register_effect(daw::runtime_id_from_str(id),
                                       daw::plugin::Vst3PluginIdentifier{"/bench/" + id, "0"},
                                       running->owner);
    running->forward.push_back(id);
  }
  running->backward.assign(running->forward.rbegin(), running->forward.rend());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // applied, pages touched
  return running;
}

// A full ring: what the callback handed back is released here, as the engine thread would,
// so that it takes commands again.
bool queue_full(const daw::Status& status, korvanel::runtime::AudioEngineState& audio) {
  if (status || status.error() != daw::AudioEngineError::command_queue_full().to_string()) {
    return false;
  }
  if (auto slot = audio.runtime_slot().lock(); slot && **slot) (**slot)->drain_reclaimed();
  return true;
}

void BM_ReorderChain_korvanel(benchmark::State& state) {
  auto running = running_chain();
  if (!running) {
    state.SkipWithError("the engine on the in-memory device did not start");
    return;
  }
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const auto& order = flip ? running->backward : running->forward;
    daw::Status done;
    do {
      done = chain::reorder_plugin_chain(*running->audio, running->instances, kTrack,
                                         std::nullopt, order);
    } while (queue_full(done, *running->audio));
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ReorderChain_submit(benchmark::State& state) {
  auto running = running_chain();
  if (!running) {
    state.SkipWithError("the engine on the in-memory device did not start");
    return;
  }
  const std::vector<std::uint8_t> reverse = {7, 6, 5, 4, 3, 2, 1, 0};
  for (auto _ : state) {
    daw::Status done;
    do {
      done = running->audio->send_audio_command(korvanel::runtime::reorder_plugins(
          korvanel::runtime::ReorderChainKind::kEffect, running->owner, reverse));
    } while (queue_full(done, *running->audio));
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace reorder_chain

BENCHMARK(reorder_chain::BM_ReorderChain_korvanel)->Name("BM_ReorderChain/korvanel")->UseRealTime();
BENCHMARK(reorder_chain::BM_ReorderChain_submit)->Name("BM_ReorderChain/submit")->UseRealTime();

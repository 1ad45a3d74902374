// A real effect (the zam-plugins compressor) through the instance's process call, against
// the plug-in's own process called with hand-prepared data: what the host adds per block.
// Also a state round trip through the host against the plug-in's own state calls, and a
// state read of a compressor the audio thread owns, through the plug-in control worker.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/glib_main_thread_executor.h"
#include "daw/plugin_vst3/memory_stream.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "korvanel/runtime/audio_runtime.h"

namespace {

using namespace daw::vst3;

constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kRate = 48000;
constexpr int kEventsPerBlock = 16;
constexpr int kParamChangesPerBlock = 4;

std::unique_ptr<Vst3PluginInstance> make_compressor() {
  auto classes = scan_vst3_bundle("/usr/lib/vst3/ZamCompX2.vst3");
  if (!classes || classes->empty()) return nullptr;
  auto made = create_vst3_instance(ModuleCache::process(), nullptr, classes->front().identifier);
  if (!made || !(*made)->activate(kRate, kFrames)) return nullptr;
  return std::move(*made);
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

// What the strip command layer costs on top of the audio command it submits: set_track_gain
// through the dispatcher (argument parse, frame, registered test, body, reply) to the queued
// SetVolumeByKey, against the same audio command built and submitted by hand. Both run on a
// started engine over the in-memory device, which plays a period every 100 µs; when the queue
// is full the clock stops while the device empties it, then the submission is tried again,
// the same way on both sides.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/dispatch/dispatcher.h"
#include "korvanel/interface/strip_commands/track_strip_commands.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"

namespace {

using korvanel::bench::BenchApp;

namespace dispatch = korvanel::interface::dispatch;
namespace cmd = korvanel::runtime::cmd;
using daw::audio_device::FakeAudioBackend;
using korvanel::runtime::AudioEngineState;

constexpr auto kRows = dispatch::sorted_by_name(
    std::array{dispatch::declared<korvanel::interface::strip_commands::kSetTrackGain>(
        "track_strip")});

constexpr std::string_view kTrackId = "3f2c9a7e-51d4-4f0b-9c1e-7a2b8d6e4f10";
constexpr std::string_view kArguments =
    R"({"trackId":"3f2c9a7e-51d4-4f0b-9c1e-7a2b8d6e4f10","gainDb":-6})";
constexpr const char* kQueueFull = "audio command queue is full";

// A started engine on the in-memory device, with the track registered.
struct StartedEngine {
  FakeAudioBackend backend{options()};
  std::shared_ptr<AudioEngineState> audio;

  StartedEngine() {
    audio = std::make_shared<AudioEngineState>(korvanel::testing::fake_backend_factory(backend));
    if (!audio->start()) {
      audio.reset();
      return;
    }
    const std::string track(kTrackId);
    audio->source_registry().update_track_input(track,
                                                daw::audio_graph::track_input_node_id(track));
  }
  // The device takes the queued commands at its next period; what it hands back is released
  // here, as the engine thread does each turn.
  void wait_for_room() const {
    const std::size_t seen = backend.last_stream()->callbacks();
    (void)backend.last_stream()->wait_for_callbacks(seen + 2);
    if (auto slot = audio->runtime_slot().lock(); slot && **slot) (**slot)->drain_reclaimed();
  }
  static daw::audio_device::FakeDeviceOptions options() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
    options.periods = {256};
    options.pace = std::chrono::microseconds(100);
    return options;
  }
};

// Outside the clock: the queue is emptied.
void empty_queue(benchmark::State& state, const StartedEngine& engine) {
  state.PauseTiming();
  engine.wait_for_room();
  state.ResumeTiming();
}

void BM_StripCommand_korvanel(benchmark::State& state) {
  StartedEngine engine;
  if (!engine.audio) return state.SkipWithError("the engine did not start");
  BenchApp app;
  app.manage(engine.audio);
  app.manage(std::make_shared<korvanel::plugin_instances::PluginInstanceMap>());
  const dispatch::CommandTable table(kRows);
  const dispatch::CommandDispatcher dispatcher(table, app);
  std::int64_t failed = 0;
  for (auto _ : state) {
    bool again = true;
    while (again) {
      again = false;
      auto payload = dispatch::Payload::parse(kArguments);
      dispatch::Responder responder([&](dispatch::Reply reply) {
        if (reply.resolved()) return;
        if (reply.body.find(kQueueFull) != std::string::npos) {
          again = true;
        } else {
          ++failed;
        }
      });
      dispatcher.handle({"set_track_gain", std::move(payload).value(), "main", std::move(responder)});
      if (again) empty_queue(state, engine);
    }
  }
  if (failed != 0) state.SkipWithError("a call was refused");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_StripCommand_korvanel)->Name("BM_StripCommand/korvanel");

void BM_StripCommand_direct(benchmark::State& state) {
  StartedEngine engine;
  if (!engine.audio) return state.SkipWithError("the engine did not start");
  std::int64_t failed = 0;
  for (auto _ : state) {
    while (true) {
      const daw::Status sent = engine.audio->send_audio_command(
          cmd::SetVolumeByKey{-6.0f, 0, daw::mixer::make_shared_text(std::string(kTrackId))});
      if (sent) break;
      if (sent.error() != kQueueFull) {
        ++failed;
        break;
      }
      empty_queue(state, engine);
    }
  }
  if (failed != 0) state.SkipWithError("a submission was refused");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_StripCommand_direct)->Name("BM_StripCommand/direct");

}  // namespace

// The audio callback against the mixer alone on the same block, and command submission
// against a bare ring push and a compiler copy with a plan build.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/render_plan_compiler.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/command_submitter.h"

namespace {

using namespace korvanel::runtime;

constexpr std::size_t kFrames = 512;
constexpr std::size_t kTracks = 32;

class Constant final : public daw::MixerSource {
 public:
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += 0.01f;
  }
  std::string_view name() const override { return "constant"; }
};

daw::mixer::Mixer mixer_with_tracks() {
  daw::mixer::Mixer mixer =
      daw::mixer::Mixer::with_capacity(64, daw::audio_graph::track_input_node_id);
  const std::vector<daw::mixer::DeviceRoutingEntry> routing{
      {std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{
      {"main", daw::audio_engine::OutputMapping::stereo(0, 1)}};
  mixer.replace_from_config(routing, ports, daw::mixer::resolve_output_mapping);
  for (NodeId node = 1; node <= kTracks; ++node) {
    (void)mixer.insert_source(node, std::make_unique<Constant>(),
                              daw::mixer::NodeParts::complete());
  }
  mixer.prepare_render_plan();
  return mixer;
}

void BM_Callback_korvanel(benchmark::State& state) {
  auto [command_tx, command_rx] = CommandRing::create(kCommandRingSlots);
  auto [reclaim_tx, reclaim_rx] = ReclaimRing::create(kReclaimRingSlots);
  auto transport = std::make_shared<TransportRecord>();
  AudioThreadState audio(mixer_with_tracks(), std::move(command_rx), std::move(reclaim_tx),
                         transport);
  transport->set_state(PlayState::kPlaying);
  std::vector<float> device(kFrames * 2);
  std::uint32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < kCommandRingSlots; ++i) {
      AudioThreadCommand record;
      record.command = AudioCommand(cmd::SetVolume{-0.1f * static_cast<float>((round + i) % 40),
                                                   static_cast<std::uint32_t>(i * 8),
                                                   1 + (i % kTracks)});
      (void)command_tx.push(std::move(record));
    }
    ++round;
    state.ResumeTiming();
    audio_thread_process(audio, 48000, kFrames, device);
    benchmark::DoNotOptimize(device.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_Callback_korvanel)->Name("BM_Callback/korvanel");

void BM_Callback_mixonly(benchmark::State& state) {
  daw::mixer::Mixer mixer = mixer_with_tracks();
  std::vector<float> block(kFrames * 2);
  std::uint64_t position = 0;
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0f);
    mixer.render_block(position, 48000, block, daw::mixer::Mixer::TransportPhase::kPlaying);
    position += kFrames;
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_Callback_mixonly)->Name("BM_Callback/mixonly");

daw::mixer::RenderPlanCompiler big_compiler() {
  daw::mixer::RenderPlanCompiler compiler(daw::audio_graph::track_input_node_id);
  for (NodeId node = 1; node <= 500; ++node) compiler.add_track_node(node, 0, false);
  return compiler;
}

// args: 0 a no-op PruneTaps, 1 SetSolo.
AudioCommand submitted(std::int64_t which, std::uint64_t i) {
  if (which == 0) return AudioCommand(cmd::PruneTaps{});
  return AudioCommand(cmd::SetSolo{(i & 1) != 0, 1 + i % 500});
}

void BM_Submit_korvanel(benchmark::State& state) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(big_compiler(), std::move(tx));
  std::uint64_t i = 0;
  for (auto _ : state) {
    auto refused = submitter.submit(submitted(state.range(0), i++));
    benchmark::DoNotOptimize(refused);
    (void)rx.pop();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit_korvanel)->Name("BM_Submit/korvanel")->Arg(0)->Arg(1);

void BM_Submit_ring(benchmark::State& state) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  daw::PoisonMutex<CommandRing::Producer> producer("cmd_tx", std::move(tx));
  std::uint64_t i = 0;
  for (auto _ : state) {
    AudioThreadCommand record;
    record.command = submitted(state.range(0), i++);
    {
      auto ring = producer.lock();
      auto refused = (*ring)->push(std::move(record));
      benchmark::DoNotOptimize(refused);
    }
    (void)rx.pop();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit_ring)->Name("BM_Submit/ring")->Arg(0)->Arg(1);

void BM_Submit_plan(benchmark::State& state) {
  const daw::mixer::RenderPlanCompiler compiler = big_compiler();
  for (auto _ : state) {
    daw::mixer::RenderPlanCompiler copy = compiler;
    auto plan = copy.build_plan();
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit_plan)->Name("BM_Submit/plan");

}  // namespace

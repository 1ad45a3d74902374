// Engine nodes on the audio thread: the serial effect chain against the same effects called
// in a plain loop, and the instrument node (with and without MIDI processors) against the
// same instrument fed the same events directly, alone and with the sounding-note table the
// node keeps (its target: within twice the latter). Every timed loop is allocation-free.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "daw/engine/plugin_effect_chain.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/engine/plugin_note_table.h"
#include "test_plugins.h"

namespace {

using daw::AudioBufferView;
using daw::ProcessContext;
using daw::engine::MidiBlockPtr;
using daw::engine::PluginEffectChain;
using daw::engine::PluginInstrumentNode;
using daw::midi::MidiEvent;
using daw::midi::MidiEventBlock;
using daw::midi::MidiMessage;
using daw::plugin::PluginInstance;
using daw::plugin::PluginProcessRequest;
using korvanel::testing::GainEffect;
using korvanel::testing::MidiTransposer;

constexpr std::uint32_t kFrames = 512;
constexpr std::size_t kSamples = 2 * kFrames;
constexpr std::uint32_t kRate = 48000;
constexpr int kEffects = 8;
constexpr std::size_t kEvents = 2048;

ProcessContext block_context(std::uint64_t position) {
  ProcessContext context;
  context.frame_count = kFrames;
  context.sample_position = position;
  context.sample_rate = kRate;
  context.is_playing = true;
  return context;
}

// Gains around 1, so that the signal neither dies into denormals nor grows.
std::vector<std::unique_ptr<GainEffect>> gain_effects() {
  std::vector<std::unique_ptr<GainEffect>> effects;
  for (int i = 0; i < kEffects; ++i) {
    effects.push_back(std::make_unique<GainEffect>(i % 2 == 0 ? 1.0001f : 0.9999f));
  }
  return effects;
}

std::vector<float> test_signal() {
  std::vector<float> signal(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i)
    signal[i] = 0.25f * static_cast<float>(i % 7) - 0.5f;
  return signal;
}

void BM_EffectChain8(benchmark::State& state) {
  PluginEffectChain chain(kFrames);
  for (auto& effect : gain_effects())
    chain.append(std::move(effect));
  std::vector<float> buffer = test_signal();
  const ProcessContext context = block_context(0);
  for (auto _ : state) {
    chain.process(context, {}, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_EffectChain8)->Name("BM_EffectChain8/korvanel");

// The same eight effects, each handed the previous one's output.
void BM_EffectChain8Direct(benchmark::State& state) {
  auto effects = gain_effects();
  std::vector<float> a = test_signal();
  std::vector<float> b(kSamples, 0.0f);
  daw::midi::MidiEventList output_events;
  const ProcessContext context = block_context(0);
  for (auto _ : state) {
    float* in = a.data();
    float* out = b.data();
    for (auto& effect : effects) {
      auto input = AudioBufferView::create(in, kSamples, kFrames, 2).value();
      auto output = AudioBufferView::create(out, kSamples, kFrames, 2).value();
      auto request =
          PluginProcessRequest::create(context, input, output, {}, output_events).value();
      benchmark::DoNotOptimize(effect->process(request).has_value());
      std::swap(in, out);
    }
    benchmark::DoNotOptimize(in);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_EffectChain8Direct)->Name("BM_EffectChain8/direct");

// Reads every event and sounds a constant, as cheaply as an instrument can.
class CountingInstrument : public korvanel::testing::FakePlugin {
 public:
  std::uint64_t seen() const { return seen_; }

 protected:
  daw::plugin::PluginStatus render(PluginProcessRequest& request) override {
    for (const MidiEvent& event : request.events())
      seen_ += event.message.data1;
    for (float& sample : request.output().samples())
      sample = 0.1f;
    return {};
  }

 private:
  std::uint64_t seen_ = 0;
};

// 2048 events over one window: notes starting and ending, so that nothing piles up.
std::vector<MidiEvent> window_events() {
  std::vector<MidiEvent> events;
  for (std::size_t i = 0; i < kEvents; ++i) {
    const auto key = static_cast<std::uint8_t>((i / 2) % 128);
    const auto offset = static_cast<std::uint32_t>(i * kFrames / kEvents);
    events.push_back(
        {i % 2 == 0 ? MidiMessage::note_on(0, key, 100) : MidiMessage::note_off(0, key, 0),
         offset});
  }
  return events;
}

void BM_InstrumentNode(benchmark::State& state) {
  const auto processors = static_cast<int>(state.range(0));
  PluginInstrumentNode node(std::make_unique<CountingInstrument>(), kFrames, "bench");
  for (int i = 0; i < processors; ++i) {
    if (!node.insert_midi_processor(std::make_unique<MidiTransposer>(0))) {
      state.SkipWithError("processor refused");
      return;
    }
  }
  const std::vector<MidiEvent> events = window_events();
  MidiEventBlock pattern = MidiEventBlock::with_capacity(kEvents);
  pattern.set_window(0, kFrames);
  for (const MidiEvent& event : events)
    pattern.push_in_order(event);
  // Blocks travel round: filled, pending, taken by the render, retired. Filling them is the
  // engine thread's work, not the callback's, so a batch is filled with the clock paused
  // (small enough to stay in cache, as a block just handed over would be).
  constexpr std::size_t kBatch = 16;
  std::vector<MidiBlockPtr> ready;
  for (std::size_t i = 0; i < kBatch; ++i) {
    ready.push_back(std::make_unique<MidiEventBlock>(MidiEventBlock::with_capacity(kEvents)));
  }
  std::vector<float> buffer(kSamples, 0.0f);
  std::uint64_t position = 0;
  std::size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      for (std::size_t i = 0; i < kBatch; ++i) {
        *ready[i] = pattern;
        ready[i]->set_window(position + i * kFrames, kFrames);
      }
      next = 0;
      state.ResumeTiming();
    }
    if (MidiBlockPtr back = node.swap_pending_block(std::move(ready[next]))) {
      state.SkipWithError("pending slot was occupied");
      return;
    }
    node.render_at(position, kRate, buffer);
    ready[next] = node.take_retired_block();
    if (!ready[next]) {
      state.SkipWithError("block was not retired");
      return;
    }
    ++next;
    position += kFrames;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_InstrumentNode)->Name("BM_InstrumentNode/korvanel")->Arg(0)->Arg(16);

// The same instrument called directly with the same events. With `keep_notes` the sounding-note
// table the node must keep (to end its notes on a stop, a bypass or a removal) is fed the same
// events first: the node's target is set against that one, since the bare call keeps no table
// and the table's apply (a dependent load and store per note event) costs more than the call.
void run_instrument_directly(benchmark::State& state, bool keep_notes) {
  CountingInstrument instrument;
  daw::engine::PluginNoteTable notes;
  const std::vector<MidiEvent> events = window_events();
  std::vector<float> input(kSamples, 0.0f);
  std::vector<float> output(kSamples, 0.0f);
  daw::midi::MidiEventList output_events;
  std::uint64_t position = 0;
  for (auto _ : state) {
    const ProcessContext context = block_context(position);
    if (keep_notes) notes.apply(std::span<const MidiEvent>(events));
    auto in = AudioBufferView::create(input.data(), kSamples, kFrames, 2).value();
    auto out = AudioBufferView::create(output.data(), kSamples, kFrames, 2).value();
    auto request = PluginProcessRequest::create(context, in, out, events, output_events).value();
    benchmark::DoNotOptimize(static_cast<PluginInstance&>(instrument).process(request).has_value());
    position += kFrames;
    benchmark::DoNotOptimize(output.data());
  }
  benchmark::DoNotOptimize(instrument.seen());
  benchmark::DoNotOptimize(notes.count(0, 0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}

void BM_InstrumentNodeDirect(benchmark::State& state) {
  run_instrument_directly(state, false);
}
BENCHMARK(BM_InstrumentNodeDirect)->Name("BM_InstrumentNode/direct");

void BM_InstrumentNodeDirectWithNotes(benchmark::State& state) {
  run_instrument_directly(state, true);
}
BENCHMARK(BM_InstrumentNodeDirectWithNotes)->Name("BM_InstrumentNode/direct_with_notes");

}  // namespace

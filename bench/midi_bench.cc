// MIDI event blocks: the audio thread merges each newly rendered block into the one an
// instrument still holds, so merging two full scheduler blocks is the worst case per turn.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "daw/midi/midi_event_block.h"

namespace {

using daw::midi::MidiEvent;
using daw::midi::MidiEventBlock;
using daw::midi::MidiMessage;

constexpr std::size_t kSchedulerCapacity = 4096;
constexpr std::uint32_t kWindowFrames = 1024;
// Blocks merged between refills; refilling is the only untimed work.
constexpr std::size_t kPoolSize = 64;

// Roughly what a dense arrangement renders: notes with their releases, the pedal, some
// controllers and bends, and the occasional all-notes-off.
MidiMessage mixed_message(std::mt19937& rng) {
  const auto channel = static_cast<std::uint8_t>(rng() % 16);
  const auto data = static_cast<std::uint8_t>(rng() % 128);
  const unsigned roll = rng() % 100;
  if (roll < 45)
    return MidiMessage::note_on(channel, data, static_cast<std::uint8_t>(1 + data % 127));
  if (roll < 85) return MidiMessage::note_off(channel, data, 0);
  if (roll < 90) return MidiMessage::control_change(channel, 64, data);
  if (roll < 95) return MidiMessage::control_change(channel, 7, data);
  if (roll < 98) return MidiMessage::pitch_bend(channel, static_cast<std::uint16_t>(rng() % 16384));
  return MidiMessage::control_change(channel, 123, 0);
}

MidiEventBlock full_block(std::mt19937& rng, std::uint64_t start) {
  std::vector<std::uint32_t> offsets(kSchedulerCapacity);
  for (auto& offset : offsets)
    offset = static_cast<std::uint32_t>(rng() % kWindowFrames);
  std::sort(offsets.begin(), offsets.end());
  MidiEventBlock block = MidiEventBlock::with_capacity(kSchedulerCapacity);
  block.set_window(start, kWindowFrames);
  for (const std::uint32_t offset : offsets)
    block.push_in_order(MidiEvent{mixed_message(rng), offset});
  return block;
}

void BM_MidiBlockMerge(benchmark::State& state) {
  std::mt19937 rng(7);
  // The arriving window starts a quarter window later, as when the engine renders ahead.
  const MidiEventBlock held_source = full_block(rng, 48000);
  const MidiEventBlock arrived_source = full_block(rng, 48000 + kWindowFrames / 4);
  std::vector<MidiEventBlock> held(kPoolSize, held_source);
  std::vector<MidiEventBlock> arrived(kPoolSize, arrived_source);
  const auto refill = [&] {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
      held[i] = held_source;
      arrived[i] = arrived_source;
    }
  };
  // One untimed round touches every page the timed rounds will use.
  for (std::size_t i = 0; i < kPoolSize; ++i)
    benchmark::DoNotOptimize(held[i].merge(arrived[i]));
  refill();

  std::size_t next = 0;
  for (auto _ : state) {
    if (next == kPoolSize) {
      state.PauseTiming();
      refill();
      next = 0;
      state.ResumeTiming();
    }
    auto summary = held[next].merge(arrived[next]);
    benchmark::DoNotOptimize(summary);
    ++next;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kSchedulerCapacity));
}

BENCHMARK(BM_MidiBlockMerge)->Name("BM_MidiBlockMerge/korvanel");

}  // namespace

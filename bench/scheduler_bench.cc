// Instrument note scheduler: the engine thread renders one window for every instrument each
// turn, so a dense project (many instruments, many events per window) is the case to watch.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "daw/scheduler/instrument_block.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "daw/scheduler/scheduled_event.h"

namespace {

using daw::scheduler::DelayCompensationTable;
using daw::scheduler::EventKind;
using daw::scheduler::EventTarget;
using daw::scheduler::InstrumentBinding;
using daw::scheduler::InstrumentBlock;
using daw::scheduler::InstrumentBlockList;
using daw::scheduler::InstrumentScheduler;
using daw::scheduler::ScheduledEvent;

constexpr int kInstruments = 256;
constexpr int kEventsPerInstrument = 10'000;
constexpr int kClipsPerInstrument = 8;
// The events fill this much of the timeline: about 85 per instrument in each window.
constexpr std::uint64_t kTimelineSamples = 120'000;
constexpr std::uint32_t kWindowFrames = 1024;

ScheduledEvent event(const std::string& instrument, std::optional<std::string> clip,
                     std::uint64_t time, EventKind kind, std::uint8_t data1, std::uint8_t data2) {
  ScheduledEvent scheduled;
  scheduled.clip_id = std::move(clip);
  scheduled.target = EventTarget::Instrument{instrument, 0};
  scheduled.time = time;
  scheduled.kind = kind;
  scheduled.data1 = data1;
  scheduled.data2 = data2;
  return scheduled;
}

// Per instrument: notes in clips that follow each other on the timeline (note-on and note-off,
// 80% of the events) and a controller lane of no clip (the rest), in compiled order.
std::vector<ScheduledEvent> dense_project(std::vector<InstrumentBinding>& instruments) {
  std::mt19937 rng(11);
  std::vector<ScheduledEvent> events;
  events.reserve(std::size_t{kInstruments} * kEventsPerInstrument);
  constexpr std::uint64_t kClipSamples = kTimelineSamples / kClipsPerInstrument;
  for (int i = 0; i < kInstruments; ++i) {
    const std::string name = "inst-" + std::to_string(i);
    instruments.push_back({name, static_cast<std::uint64_t>(1'000 + i)});
    constexpr int kNotes = kEventsPerInstrument * 4 / 10;
    for (int n = 0; n < kNotes; ++n) {
      const int clip = n * kClipsPerInstrument / kNotes;
      const std::uint64_t start = std::uint64_t(clip) * kClipSamples + rng() % kClipSamples;
      const auto key = static_cast<std::uint8_t>(36 + rng() % 60);
      const std::string clip_id = "clip-" + std::to_string(clip);
      events.push_back(event(name, clip_id, start, EventKind::NoteOn, key, 100));
      events.push_back(
          event(name, clip_id, start + 100 + rng() % 4'000, EventKind::NoteOff, key, 0));
    }
    for (int c = 0; c < kEventsPerInstrument - 2 * kNotes; ++c) {
      events.push_back(event(name, std::nullopt, rng() % kTimelineSamples, EventKind::ControlChange,
                             1, static_cast<std::uint8_t>(c % 128)));
    }
  }
  daw::scheduler::sort_scheduled_events(events);
  return events;
}

void BM_RenderWindow(benchmark::State& state) {
  std::vector<InstrumentBinding> instruments;
  InstrumentScheduler scheduler;
  {
    const std::vector<ScheduledEvent> events = dense_project(instruments);
    scheduler.load_schedule(events, 0.0, daw::TempoMap::constant(120.0), 48'000);
  }
  // Half the instruments run plug-ins with latency.
  std::unordered_map<std::uint64_t, std::uint32_t> latency;
  for (std::size_t i = 0; i < instruments.size(); i += 2)
    latency[instruments[i].runtime_id] = 256;
  const DelayCompensationTable latencies(latency);
  InstrumentBlockList out(daw::scheduler::kMaxInstrumentBlocksPerTurn);

  std::uint64_t window_start = 0;
  std::int64_t delivered = 0;
  const auto render_next = [&] {
    out.clear();
    scheduler.render_window(window_start, kWindowFrames, instruments, 1, latencies, false, 0, out);
    window_start += kWindowFrames;
    std::int64_t sent = 0;
    for (const InstrumentBlock& block : out.blocks()) {
      sent += static_cast<std::int64_t>(block.block.size());
    }
    return sent;
  };
  // One untimed pass over the whole timeline touches every page the timed windows will use.
  while (window_start < kTimelineSamples)
    render_next();
  scheduler.seek_samples(0, true);
  window_start = 0;

  for (auto _ : state) {
    if (window_start >= kTimelineSamples) {
      state.PauseTiming();
      scheduler.seek_samples(0, true);
      window_start = 0;
      state.ResumeTiming();
    }
    delivered += render_next();
  }
  state.SetItemsProcessed(delivered);
}

BENCHMARK(BM_RenderWindow)->Name("BM_RenderWindow/korvanel")->Unit(benchmark::kMicrosecond);

}  // namespace

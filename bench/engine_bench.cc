// One playing turn of the engine thread over a 200-track, million-note project with automation
// on 64 targets (gain and pan of the first 32 instrument tracks), 120 bpm at 48 kHz.
//
// BM_EngineTurn/players is the reference: the players alone over the turn's window, as the
// turn drives them: the event cursor moves one turn (16 ms) on, sending what falls due to a
// sink that drops it; the instrument scheduler renders every instrument's block for the window
// (one device buffer plus one turn ahead of the clock); the automation player emits the
// window's breakpoints. Items are turns.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/session/engine_thread_state.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/runtime_replacement.h"
#include "million_note_project.h"

namespace {

namespace project = korvanel::project;
namespace runtime = korvanel::runtime;

using korvanel::bench::MillionNoteProject;

constexpr std::uint32_t kSampleRate = 48'000;
constexpr std::uint32_t kBufferFrames = 512;
constexpr std::size_t kAutomatedTracks = 32;  // gain and pan each: 64 targets

// MIDI that leaves the program goes nowhere here.
class DiscardingSink final : public daw::midi::MidiOutputSink {
 public:
  void send(daw::midi::MidiOutCommand) override { ++sent; }
  void all_notes_off() override {}
  std::uint64_t sent = 0;
};

const std::shared_ptr<const project::Project>& corpus() {
  static const auto* instance = new std::shared_ptr<const project::Project>(
      std::make_shared<project::Project>(MillionNoteProject{kAutomatedTracks}.make()));
  return *instance;
}

std::uint32_t turn_frames() {
  return runtime::engine_turn_frames(kSampleRate);
}

// The players of an engine state that installed the project, driven by hand.
void BM_EngineTurnPlayers(benchmark::State& state) {
  DiscardingSink sink;
  runtime::EngineThreadState engine;
  const auto outcome = runtime::install_project_runtime(engine, corpus(), sink);
  if (!outcome.applied) {
    state.SkipWithError("the project did not install");
    return;
  }
  runtime::PlaybackSessionState& players = engine.session.playback();
  const daw::TempoMap& tempo_map = engine.session.transport().tempo_map;
  const std::uint32_t step = turn_frames();
  const std::uint32_t window = kBufferFrames + step;
  const std::uint64_t end = tempo_map.quarters_to_samples(
      MillionNoteProject::kClipBeats * MillionNoteProject::kClipsPerTrack, kSampleRate);
  daw::scheduler::DelayCompensationTable no_latency;
  std::uint64_t position = 0;
  std::uint64_t blocks = 0;
  std::uint64_t breakpoints = 0;
  auto rewind = [&] {
    position = 0;
    players.cursor.seek(0.0);
    players.scheduler.seek_samples(0, true);
    players.automation.seek(0);
  };
  rewind();
  for (auto _ : state) {
    if (position + window >= end) rewind();
    players.cursor.advance_to(tempo_map.samples_to_quarters(position + step, kSampleRate), sink);
    daw::scheduler::InstrumentBlockList& out = engine.window_blocks();
    out.clear();
    players.scheduler.render_window(position, window, engine.instruments, 1,
                                    daw::scheduler::LatencyLookupRef(no_latency), false, 0, out);
    blocks += out.blocks().size();
    players.automation_out.clear();
    players.automation.advance(position, position + window, players.automation_out);
    breakpoints += players.automation_out.size();
    benchmark::DoNotOptimize(out.blocks().data());
    position += step;
  }
  const auto turns = static_cast<double>(state.iterations());
  state.counters["blocks/turn"] = static_cast<double>(blocks) / turns;
  state.counters["breakpoints/turn"] = static_cast<double>(breakpoints) / turns;
  state.counters["midi_out/turn"] = static_cast<double>(sink.sent) / turns;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_EngineTurnPlayers)->Name("BM_EngineTurn/players")->Unit(benchmark::kMicrosecond);

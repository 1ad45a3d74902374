// One playing turn of the engine thread over a 200-track, million-note project with automation
// on 64 targets (gain and pan of the first 32 instrument tracks), 120 bpm at 48 kHz.
//
// BM_EngineTurn/korvanel is one turn of the engine loop while playing, with the audio runtime on
// the fake output device and the MIDI output worker on a MIDI library that drops everything:
// the device plays one turn's worth of frames (16 ms) between two turns (outside the timing),
// so every turn advances the transport as it does in a running program, sends the due MIDI,
// renders the instruments' window and the automation into audio commands and publishes a
// snapshot.
//
// BM_EngineTurn/players is the reference: the players alone over the turn's window, as the
// turn drives them, with the same device stepping between iterations: the event cursor moves one
// turn (16 ms) on, sending what falls due to a sink that drops it; the instrument scheduler renders
// every instrument's block for the window (one device buffer plus one turn ahead of the clock); the
// automation player emits the window's breakpoints. Items are turns.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/midi/midi_output_backend.h"
#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine_thread.h"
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

// The MIDI output worker's ports: they count what reaches them and drop it.
class DiscardingMidiLibrary final : public daw::midi::MidiOutputBackend {
 public:
  explicit DiscardingMidiLibrary(std::shared_ptr<std::atomic<std::uint64_t>> count)
      : count_(std::move(count)) {}
  void ensure_port(std::string_view) override {}
  void send_to_port(std::string_view, std::span<const std::uint8_t>) override { ++*count_; }
  void send_to_all(std::span<const std::uint8_t>) override { ++*count_; }
  void send3_to_port(std::string_view, std::array<std::uint8_t, 3>) override { ++*count_; }
  void send3_to_all(std::array<std::uint8_t, 3>) override { ++*count_; }
  void send2_to_port(std::string_view, std::array<std::uint8_t, 2>) override { ++*count_; }
  void send2_to_all(std::array<std::uint8_t, 2>) override { ++*count_; }
  void all_notes_off() override {}

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

const std::shared_ptr<const project::Project>& corpus() {
  static const auto* instance = new std::shared_ptr<const project::Project>(
      std::make_shared<project::Project>(MillionNoteProject{kAutomatedTracks}.make()));
  return *instance;
}

std::uint32_t turn_frames() {
  return runtime::engine_turn_frames(kSampleRate);
}

// The engine loop on the stepped fake device, driven a turn at a time.
class SteppedEngine {
 public:
  static constexpr std::uint32_t kPeriod = 256;

  SteppedEngine() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kSampleRate}, true}};
    options.periods = {kPeriod};
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    audio_.start().value();
    play(4);  // the runtime's set-up

    auto [sender, receiver] = runtime::make_channel<runtime::EngineCommand>();
    sender_ = sender;
    runtime::EngineThreadArgs args;
    args.events = [](runtime::BackendEvent) {};
    args.commands = std::move(receiver);
    args.own_sender = std::move(sender);
    args.audio = audio_;
    args.snapshot_slot = runtime::make_transport_snapshot_slot();
    args.timeline_slot = runtime::make_shared_timeline_slot();
    args.midi_backend = [count = midi_sent_] {
      return std::make_unique<DiscardingMidiLibrary>(count);
    };
    loop_.emplace(std::move(args));
  }
  ~SteppedEngine() {
    loop_->finish();
    loop_.reset();
    steps_->open();
    auto runtime = audio_.runtime_slot().lock();
    if (runtime) (**runtime).reset();
  }

  // A transport command with reply, run to its answer (the turns it takes, the device still).
  daw::Status transport(runtime::TransportCommand command) {
    auto [reply, answer] = runtime::make_reply_channel<runtime::EngineReply>();
    (void)sender_.send(
        runtime::engine_command::TransportWithReply{std::move(reply), std::move(command)});
    for (int turn = 0; turn < 4; ++turn) {
      loop_->run_turn();
      auto received = answer.try_receive();
      if (received.value) return std::move(*received.value);
    }
    return daw::fail("no answer");
  }
  // One turn's worth of frames played by the device.
  void play(std::uint32_t periods) {
    const std::uint32_t total = steps_->release(periods);
    backend_->last_stream()->wait_for_callbacks(total);
  }
  bool turn() { return loop_->run_turn(); }
  runtime::EngineLoop& loop() { return *loop_; }
  std::uint64_t midi_sent() const { return midi_sent_->load(); }

 private:
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  runtime::AudioEngineState audio_{
      [this]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                daw::AudioEngineError> {
        return std::make_unique<daw::audio_device::FakeAudioBackend>(*backend_);
      }};
  runtime::EngineCommandSender sender_;
  std::shared_ptr<std::atomic<std::uint64_t>> midi_sent_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<runtime::EngineLoop> loop_;
};

// The players of an engine state that installed the project, driven by hand.
void BM_EngineTurnPlayers(benchmark::State& state) {
  // The same device plays a turn's worth of frames between two iterations, outside the timing,
  // as it does for the engine turn: both then start each turn after the thread has waited for
  // the device, with the caches and the core that leaves them.
  SteppedEngine device;
  const std::uint32_t periods_per_turn = turn_frames() / SteppedEngine::kPeriod;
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
    state.PauseTiming();
    if (position + window >= end) rewind();
    device.play(periods_per_turn);
    state.ResumeTiming();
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

void BM_EngineTurnKorvanel(benchmark::State& state) {
  SteppedEngine engine;
  if (auto loaded =
          engine.transport(runtime::transport_command::LoadProjectAndSeek{*corpus(), 0.0});
      !loaded) {
    state.SkipWithError(("load: " + loaded.error()).c_str());
    return;
  }
  engine.play(4);  // what the load queued for the audio thread
  engine.turn();
  if (auto playing = engine.transport(runtime::transport_command::Play{}); !playing) {
    state.SkipWithError(("play: " + playing.error()).c_str());
    return;
  }
  const std::uint32_t periods_per_turn = turn_frames() / SteppedEngine::kPeriod;
  const double end = MillionNoteProject::kClipBeats * MillionNoteProject::kClipsPerTrack - 2.0;
  std::uint64_t turns = 0;
  const std::uint64_t midi_before = engine.midi_sent();
  for (auto _ : state) {
    state.PauseTiming();
    if (engine.loop().state().session.transport().position >= end) {
      (void)engine.transport(runtime::transport_command::Seek{0.0});
    }
    engine.play(periods_per_turn);
    state.ResumeTiming();
    engine.turn();
    ++turns;
  }
  engine.turn();  // the last turn's MIDI reaches the ports
  engine.play(0);
  state.counters["snapshots/turn"] =
      static_cast<double>(engine.loop().snapshot_revision()) / static_cast<double>(turns);
  state.counters["midi_out/turn"] =
      static_cast<double>(engine.midi_sent() - midi_before) / static_cast<double>(turns);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_EngineTurnKorvanel)->Name("BM_EngineTurn/korvanel")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTurnPlayers)->Name("BM_EngineTurn/players")->Unit(benchmark::kMicrosecond);

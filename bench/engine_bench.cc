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
//
// BM_EngineTurnLanes/500/<period> is the same turn over 250 instrument tracks (the instruments
// in the mixer as the plug-in layer adds them) whose fader and pan lanes all move at once, a
// breakpoint every 256 frames on each; /0/<period> is the same project without lanes, the
// reference. The device plays 256-frame or 64-frame periods (1.33 ms at 48 kHz), a turn's worth
// (768 frames) between two turns; at both the stream reports the runtime's 512-frame buffer, so
// the turn's window ahead is the same. Both engine turn benchmarks also report what the audio
// thread took per period while it applied the turns' commands, its mean, 99th percentile and
// largest (the device's callback timed on its thread: wall time with the render helpers, and
// the callback thread's processor time) and how many audio commands a turn sent.
//
// BM_EngineTurnKeyedLanes/<lanes>/<period> moves the same lanes on 250 audio tracks beside the
// 250 instrument tracks (whose instruments stay in the mixer, keyed by their tracks): an
// instrument track's lane changes its instrument's node, an audio track's lane changes the
// strips of every node keyed by its track, so each of its changes goes through the mixer's keys.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callback_times.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/midi/midi_output_backend.h"
#include "daw/midi/midi_output_sink.h"
#include "daw/midi/midi_recording_notes.h"
#include "daw/mixer/mixer_parts.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/engine/engine_thread.h"
#include "korvanel/runtime/session/engine_thread_state.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/runtime_replacement.h"
#include "million_note_project.h"
#include "test_plugins.h"
#include "uuid_like.h"

namespace {

namespace project = korvanel::project;
namespace runtime = korvanel::runtime;

using korvanel::bench::MillionNoteProject;
using korvanel::bench::summarize;
using korvanel::bench::thread_cpu_seconds;
using korvanel::bench::uuid_like;

constexpr std::uint32_t kSampleRate = 48'000;
constexpr std::uint32_t kBufferFrames = 512;
constexpr std::size_t kAutomatedTracks = 32;  // gain and pan each: 64 targets
constexpr std::size_t kLaneTracks = 250;
constexpr double kLaneBeats = 16.0;  // 8 s: the span the lanes ramp over, then back to its start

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

std::string lane_track_id(std::size_t track) {
  return uuid_like(1, track);
}
std::string lane_instrument_id(std::size_t track) {
  return lane_track_id(track) + "-synth";
}
std::string lane_audio_track_id(std::size_t track) {
  return uuid_like(2, track);
}

// Which tracks carry the lanes.
enum class LaneTracks { kInstrument, kAudio };

// kLaneTracks instrument tracks, and with LaneTracks::kAudio as many audio tracks; the first
// `lanes` / 2 of the tracks `on` names with a fader and a pan lane ramping over kLaneBeats,
// which the compiler samples into a breakpoint every 256 frames. No notes, no clips.
project::Project lanes_project(std::size_t lanes, LaneTracks on) {
  project::Project result{project::ProjectModel::new_default(), {}};
  project::ProjectModel& model = result.model;
  model.bpm = 120.0f;
  model.length_bars = static_cast<std::uint32_t>(kLaneBeats / 4);
  model.tracks.clear();
  project::Arrangement arrangement;
  arrangement.id = "arr-main";
  const auto add_track = [&](project::Track track, std::size_t t, bool with_lanes) {
    project::ArrangementClipsForTrack entry;
    entry.track_id = project::track_id(track);
    for (std::size_t k = 0; with_lanes && k < 2 && 2 * t + k < lanes; ++k) {
      project::AutomationClip clip;
      clip.id = uuid_like(4, 2 * t + k);
      clip.target.track_id = entry.track_id;
      clip.target.kind = k == 0 ? "gain" : "pan";
      clip.length_beats = kLaneBeats;
      clip.points = {{uuid_like(5, 4 * t + 2 * k), 0.0, 0.2, std::nullopt},
                     {uuid_like(5, 4 * t + 2 * k + 1), kLaneBeats, 0.8, std::nullopt}};
      entry.automation_clips.push_back(std::move(clip));
    }
    model.tracks.emplace_back(std::move(track));
    arrangement.clips_by_track.emplace_back(std::move(entry));
  };
  for (std::size_t t = 0; t < kLaneTracks; ++t) {
    project::InstrumentTrack track;
    track.id = lane_track_id(t);
    track.instrument.emplace();
    track.instrument->id = lane_instrument_id(t);
    add_track(std::move(track), t, on == LaneTracks::kInstrument);
  }
  for (std::size_t t = 0; on == LaneTracks::kAudio && t < kLaneTracks; ++t) {
    project::AudioTrack track;
    track.id = lane_audio_track_id(t);
    add_track(std::move(track), t, true);
  }
  model.arrangements = {std::move(arrangement)};
  model.active_arrangement_id = "arr-main";
  return result;
}

std::uint32_t turn_frames() {
  return runtime::engine_turn_frames(kSampleRate);
}

// Each period of the runtime's callback, as the device thread timed it: room reserved up front,
// written by that thread alone, read once the device has played them.
class PeriodLog {
 public:
  struct Period {
    double wall = 0.0;  // seconds, with the wait for the render helpers
    double cpu = 0.0;   // seconds of the callback thread's processor time
  };

  explicit PeriodLog(std::size_t room) : periods_(room) {}
  void record(Period period, std::uint64_t applied) noexcept {
    applied_.store(applied, std::memory_order_release);
    const std::size_t at = count_.load(std::memory_order_relaxed);
    if (at == periods_.size()) return;
    periods_[at] = period;
    count_.store(at + 1, std::memory_order_release);
  }
  std::size_t count() const noexcept { return count_.load(std::memory_order_acquire); }
  const Period& operator[](std::size_t at) const noexcept { return periods_[at]; }
  // The audio commands the callback had applied after its last period.
  std::uint64_t applied() const noexcept { return applied_.load(std::memory_order_acquire); }

 private:
  std::vector<Period> periods_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::uint64_t> applied_{0};
};

// The runtime's callback, timed around each period.
class TimedRender final : public daw::audio_device::AudioRenderCallback {
 public:
  TimedRender(std::unique_ptr<daw::audio_device::AudioRenderCallback> inner,
              std::shared_ptr<PeriodLog> log)
      : inner_(std::move(inner)),
        entry_(dynamic_cast<runtime::AudioRenderEntry*>(inner_.get())),
        log_(std::move(log)) {}
  void render(std::span<float> buffer, std::size_t frames,
              const daw::audio_device::RenderTiming& timing) noexcept override {
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_cpu_seconds();
    inner_->render(buffer, frames, timing);
    const double cpu = thread_cpu_seconds() - cpu_started;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log_->record({wall, cpu}, entry_ != nullptr ? entry_->state().commands_applied : 0);
  }

 private:
  std::unique_ptr<daw::audio_device::AudioRenderCallback> inner_;
  runtime::AudioRenderEntry* entry_;
  std::shared_ptr<PeriodLog> log_;
};

// The fake device with the runtime's callback timed.
class TimedOutput final : public daw::audio_device::AudioBackend {
 public:
  TimedOutput(daw::audio_device::FakeAudioBackend device, std::shared_ptr<PeriodLog> log)
      : device_(std::move(device)), log_(std::move(log)) {}
  daw::Expected<std::vector<daw::audio_device::AudioDeviceInfo>, daw::AudioEngineError>
  enumerate_devices(daw::audio_device::AudioDeviceDirection direction) override {
    return device_.enumerate_devices(direction);
  }
  daw::Expected<daw::audio_device::AudioStreamFormat, daw::AudioEngineError> default_output_config(
      const std::optional<std::string>& device_id) override {
    return device_.default_output_config(device_id);
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, daw::AudioEngineError> open_output_stream(
      const std::optional<std::string>& device_id,
      daw::audio_device::AudioStreamFormat requested,
      std::unique_ptr<daw::audio_device::AudioRenderCallback> callback) override {
    return device_.open_output_stream(device_id, requested,
                                      std::make_unique<TimedRender>(std::move(callback), log_));
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, daw::AudioEngineError> open_input_stream(
      const std::optional<std::string>& device_id,
      daw::audio_device::AudioStreamFormat requested,
      std::unique_ptr<daw::audio_device::AudioCaptureCallback> callback) override {
    return device_.open_input_stream(device_id, requested, std::move(callback));
  }

 private:
  daw::audio_device::FakeAudioBackend device_;
  std::shared_ptr<PeriodLog> log_;
};

// The engine loop on the stepped fake device playing `period` frames a callback, driven a turn
// at a time.
class SteppedEngine {
 public:
  explicit SteppedEngine(std::uint32_t period = 256) : period_(period) {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kSampleRate}, true}};
    options.periods = {period_};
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
  // `periods` periods played by the device.
  void play(std::uint32_t periods) {
    const std::uint32_t total = steps_->release(periods);
    backend_->last_stream()->wait_for_callbacks(total);
  }
  bool turn() { return loop_->run_turn(); }
  // The periods that make one turn's worth of frames.
  std::uint32_t periods_per_turn() const { return turn_frames() / period_; }
  runtime::EngineLoop& loop() { return *loop_; }
  runtime::AudioEngineState& audio() { return audio_; }
  const PeriodLog& periods() const { return *periods_; }
  std::uint64_t midi_sent() const { return midi_sent_->load(); }

 private:
  std::uint32_t period_;
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  std::shared_ptr<PeriodLog> periods_ = std::make_shared<PeriodLog>(std::size_t{1} << 16);
  runtime::AudioEngineState audio_{
      [this]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                daw::AudioEngineError> {
        return std::make_unique<TimedOutput>(*backend_, periods_);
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
  const std::uint32_t periods_per_turn = device.periods_per_turn();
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

// Loads `project` and plays it from its start, one timed turn per iteration with the device
// playing a turn's worth of periods between two turns, back to the start once the transport
// reaches `end_beat`. The commands a turn sent are those the callback applied in the periods
// after it (not counted after a seek, which sends its own); its breakpoints, those the automation
// player handed out.
void time_playing_turns(benchmark::State& state, SteppedEngine& engine,
                        const project::Project& project, double end_beat) {
  if (auto loaded =
          engine.transport(runtime::transport_command::LoadProjectAndSeek{project, 0.0});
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
  const std::uint32_t periods_per_turn = engine.periods_per_turn();
  const auto handed_out = [&engine] {
    return engine.loop().state().session.playback().automation.next_index();
  };
  const PeriodLog& periods = engine.periods();
  const std::size_t first_period = periods.count();
  std::uint64_t turns = 0;
  std::uint64_t counted_turns = 0;
  std::uint64_t commands = 0;
  std::uint64_t breakpoints = 0;
  std::size_t handed_before = 0;
  const std::uint64_t midi_before = engine.midi_sent();
  for (auto _ : state) {
    state.PauseTiming();
    if (turns != 0) breakpoints += handed_out() - handed_before;
    bool sought = false;
    if (engine.loop().state().session.transport().position >= end_beat) {
      (void)engine.transport(runtime::transport_command::Seek{0.0});
      sought = true;
    }
    const std::uint64_t applied = periods.applied();
    engine.play(periods_per_turn);
    if (turns != 0 && !sought) {
      commands += periods.applied() - applied;
      ++counted_turns;
    }
    handed_before = handed_out();
    state.ResumeTiming();
    engine.turn();
    ++turns;
  }
  breakpoints += handed_out() - handed_before;
  const std::size_t last_period = periods.count();
  engine.turn();  // the last turn's MIDI reaches the ports
  engine.play(0);

  std::vector<double> walls;
  std::vector<double> cpus;
  for (std::size_t p = first_period; p < last_period; ++p) {
    walls.push_back(periods[p].wall);
    cpus.push_back(periods[p].cpu);
  }
  const auto wall = summarize(walls);
  const auto cpu = summarize(cpus);
  const double per_turn = static_cast<double>(std::max<std::uint64_t>(1, turns));
  state.counters["snapshots/turn"] =
      static_cast<double>(engine.loop().snapshot_revision()) / per_turn;
  state.counters["midi_out/turn"] =
      static_cast<double>(engine.midi_sent() - midi_before) / per_turn;
  state.counters["commands/turn"] =
      static_cast<double>(commands) / static_cast<double>(std::max<std::uint64_t>(1, counted_turns));
  state.counters["breakpoints/turn"] = static_cast<double>(breakpoints) / per_turn;
  state.counters["period_us"] = wall.mean * 1e6;
  state.counters["period_p99_us"] = wall.p99 * 1e6;
  state.counters["period_worst_us"] = wall.largest * 1e6;
  state.counters["period_cpu_us"] = cpu.mean * 1e6;
  state.counters["period_cpu_p99_us"] = cpu.p99 * 1e6;
  state.counters["period_cpu_worst_us"] = cpu.largest * 1e6;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_EngineTurnKorvanel(benchmark::State& state) {
  SteppedEngine engine;
  time_playing_turns(state, engine, *corpus(),
                     MillionNoteProject::kClipBeats * MillionNoteProject::kClipsPerTrack - 2.0);
}

// Each track's instrument in the mixer as the plug-in layer adds it: a node at the instrument's
// id, keyed by its track, sounding a constant level. A few at a time, with a turn between them
// to take back what the callback hands back, so that the ring always has room.
daw::Status insert_lane_instruments(SteppedEngine& engine) {
  for (std::size_t t = 0; t < kLaneTracks; ++t) {
    auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.05f, 0, 0);
    const std::string plugin_id = lane_instrument_id(t);
    auto sent = engine.audio().send_audio_command(runtime::cmd::InsertInstrumentNode{
        daw::runtime_id_from_str(plugin_id),
        std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096,
                                                            plugin_id),
        daw::mixer::make_shared_text(lane_track_id(t)), daw::mixer::NodeParts::complete(), {}});
    if (!sent) return sent;
    if (t % 8 == 7) {
      engine.play(1);
      engine.turn();
    }
  }
  engine.play(2);
  engine.turn();
  return {};
}

void time_lane_turns(benchmark::State& state, LaneTracks on) {
  SteppedEngine engine(static_cast<std::uint32_t>(state.range(1)));
  if (auto inserted = insert_lane_instruments(engine); !inserted) {
    state.SkipWithError(("instruments: " + inserted.error()).c_str());
    return;
  }
  time_playing_turns(state, engine, lanes_project(static_cast<std::size_t>(state.range(0)), on),
                     kLaneBeats - 1.0);
}

void BM_EngineTurnLanes(benchmark::State& state) {
  time_lane_turns(state, LaneTracks::kInstrument);
}

void BM_EngineTurnKeyedLanes(benchmark::State& state) {
  time_lane_turns(state, LaneTracks::kAudio);
}

}  // namespace

BENCHMARK(BM_EngineTurnKorvanel)->Name("BM_EngineTurn/korvanel")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTurnPlayers)->Name("BM_EngineTurn/players")->Unit(benchmark::kMicrosecond);
// 2,000 turns: 32 s of play, four passes over the lanes. Arguments: lanes, frames a period.
BENCHMARK(BM_EngineTurnLanes)
    ->Name("BM_EngineTurnLanes")
    ->ArgsProduct({{500, 0}, {256, 64}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTurnKeyedLanes)
    ->Name("BM_EngineTurnKeyedLanes")
    ->ArgsProduct({{500, 0}, {256, 64}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

#pragma once

// The engine tests' rig for timed changes: the real engine thread and audio runtime on the
// stepped fake device at 256-frame periods unless a rig asks for others (48 kHz, 120 bpm: a
// beat is 24000 frames), with track "i" sounding a constant 0.5 panned hard left, so that the
// left channel shows its level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/fader.h"
#include "daw/core/runtime_id.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "engine_end_to_end_support.h"
#include "gain_effect_support.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "loop_wrap_support.h"
#include "project_builders.h"
#include "pumped_retirement.h"
#include "runtime_test_support.h"
#include "stepped_fake_device.h"
#include "test_plugins.h"

namespace korvanel::runtime::timed {

using playback::testing::make_automation_clip;
using playback::testing::make_automation_point;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_note;
using playback::testing::make_target;
using playback::testing::ProjectBuilder;
using NoteLog = korvanel::testing::NoteRecordingInstrument::Log;

constexpr std::uint32_t kPeriod = 256;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kBeat = 24000;
// Three periods, then a whole engine turn: the engine is never late (a rig at kPeriod).
constexpr std::uint64_t kStep = 3 * kPeriod;
// The mixer's ramp has settled to well within 0.01 dB this long after a change.
constexpr std::uint64_t kSettled = 2400;
constexpr std::string_view kSynth = "synth";
constexpr std::string_view kEffect = "fx";

inline double beats(std::uint64_t frames) {
  return static_cast<double>(frames) / static_cast<double>(kBeat);
}

inline double fader(double db) {
  return daw::gain_db_to_fader(db);
}

// An empty project of 8 bars at a steady 120 bpm, the rig's beat.
inline ProjectBuilder timed_project() {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.model().bpm = 120.0f;
  builder.model().tempo_map = {{"", 0.0, 120.0, daw::TempoCurve::step}};
  return builder;
}

// Track "i" with the fader lane given as (beat, dB) points, each a step unless another curve
// is given (none: linear from the point before).
inline ProjectBuilder fader_steps_project(const std::vector<std::pair<double, double>>& steps,
                                          double length_beats = 16.0,
                                          std::optional<std::string> curve = "hold") {
  ProjectBuilder builder = timed_project();
  builder.add_track(make_instrument_track("i", std::string(kSynth)));
  std::vector<project::AutomationPoint> points;
  for (const auto& [beat, db] : steps)
    points.push_back(make_automation_point(beat, fader(db), curve));
  builder.add_automation_clip("i", make_automation_clip("i-fader", make_target("i", "gain"), 0.0,
                                                        length_beats, std::move(points)));
  return builder;
}

// The key of the notes track "i" plays (add_notes).
constexpr std::uint8_t kNoteKey = 60;

// Track "i"'s notes: one every `every` frames from 0 to `until`, each 240 frames long.
inline void add_notes(ProjectBuilder& project, std::uint64_t every, std::uint64_t until) {
  std::vector<project::MidiNote> notes;
  for (std::uint64_t frame = 0; frame < until; frame += every) {
    notes.push_back(make_note(kNoteKey, beats(frame), beats(240)));
  }
  project.add_midi_clip("i", make_midi_clip("ic", 0.0, beats(until), std::move(notes)));
}

// The name of ramping track `t` and of its plug-in.
inline std::string ramping_track(int t) {
  return "r" + std::to_string(t);
}
inline std::string ramping_plugin(int t) {
  return "rp" + std::to_string(t);
}

// Tracks (ramping_track) whose fader, and pan when asked, ramp from 0 to 1 over beats
// 0..`until_beats`, a point every `every` frames.
struct RampingLanes {
  int tracks = 0;
  std::uint64_t every = 256;
  double until_beats = 16.0;
  bool pan = true;
  // Audio tracks, whose lanes go to the track's key; otherwise instrument tracks (plug-in
  // ramping_plugin), whose lanes go to the instrument's node.
  bool audio = false;
};
inline void add_ramping_lanes(ProjectBuilder& project, const RampingLanes& lanes) {
  const auto until = static_cast<std::uint64_t>(std::llround(lanes.until_beats * kBeat));
  for (int t = 0; t < lanes.tracks; ++t) {
    const std::string track = ramping_track(t);
    if (lanes.audio) {
      project.add_track(playback::testing::make_audio_track(track));
    } else {
      project.add_track(make_instrument_track(track, ramping_plugin(t)));
    }
    for (const std::string_view kind : {"gain", "pan"}) {
      if (!lanes.pan && kind == "pan") continue;
      std::vector<project::AutomationPoint> points;
      for (std::uint64_t frame = 0; frame <= until; frame += lanes.every) {
        points.push_back(make_automation_point(beats(frame), beats(frame) / lanes.until_beats));
      }
      project.add_automation_clip(
          track, make_automation_clip(track + std::string(kind), make_target(track, kind), 0.0,
                                      lanes.until_beats, std::move(points)));
    }
  }
}

// One playthrough: the runtime on the stepped device with track "i" in it (and whatever else the
// scenario inserts), the engine playing the project from `from_beat`.
class PlayRig {
 public:
  // The device plays `period` frames a callback; per engine turn it plays as many whole
  // periods as fit in the turn's 16 ms, and at least one, as a real device does.
  explicit PlayRig(std::uint32_t period = kPeriod)
      : period_(period),
        step_(std::uint64_t{std::max<std::uint32_t>(1, engine_turn_frames(kRate) / period)} *
              period),
        device_({period, kRate, std::size_t{kRate} * 6, false}),
        audio_(device_.backend_factory()) {
    retirement_.attach(engine_, audio_);
  }
  ~PlayRig() { finish(); }

  AudioEngineState& audio() { return audio_; }
  Engine& engine() { return engine_; }
  const NoteLog& notes() const { return *notes_; }

  // Track "i", through the gain effect when asked.
  void insert_track_i(bool through_effect) {
    ASSERT_NO_FATAL_FAILURE(start_audio());
    notes_ = testing::insert_note_recorder(audio_, 0.5f, 4096);
    ASSERT_TRUE(audio_.send_audio_command(cmd::SetPan{-1.0f, 0, node()}));
    if (!through_effect) return;
    auto effect = testing::active_gain_effect(kRate);
    ASSERT_TRUE(effect);
    ASSERT_TRUE(audio_.send_audio_command(
        cmd::InsertPlugin{0, 2, node(), daw::engine::EffectSlotParts::make(std::move(effect))}));
  }

  // Loads the project at `from_beat`, sets the loop when given, and plays.
  void start(const ProjectBuilder& project, double from_beat,
             std::optional<std::pair<double, double>> loop = std::nullopt) {
    device_.play_periods(2);
    engine_.start(
        {[](BackendEvent) {}, std::nullopt, audio_, [this] { return midi_.make_backend(); }});
    transport(
        transport_command::LoadProjectAndSeek{project::Project{project.model(), {}}, from_beat});
    if (compensation_) {
      ASSERT_TRUE(engine_.send(engine_command::SetDelayCompensation{*compensation_}));
    }
    if (loop) transport(transport_command::SetLoopRange{true, loop->first, loop->second});
    device_.play_periods(2);
    transport(transport_command::Play{});
    origin_ = device_.stream()->callbacks() * period_;
  }

  // The engine's delay compensation from the start, as the page publishes it: the engine sends
  // each instrument's notes and lanes that much early.
  void compensate(daw::scheduler::DelayCompensationTable table) {
    compensation_ = std::move(table);
  }

  void transport(TransportCommand command) {
    testing::transport_and_wait(engine_, std::move(command));
  }

  // Plays until at least `frame` frames have played since the Play, a step and a whole turn at
  // a time: the engine is never late.
  void play_to(std::uint64_t frame) {
    while (played() < frame) {
      const std::uint64_t left = std::min(frame - played(), step_);
      device_.play_periods(static_cast<std::uint32_t>((left + period_ - 1) / period_));
      testing::wait_for_a_whole_turn(engine_);
    }
  }
  // Plays until at least `frame` frames have played since the Play as a real device does in
  // the engine's 16 ms turn: waits for the engine's next turn, then plays a step (three
  // periods of 256 frames).
  void play_in_step_to(std::uint64_t frame) {
    while (played() < frame) {
      testing::wait_for_next_turn(engine_);
      const std::uint64_t left = std::min(frame - played(), step_);
      device_.play_periods(static_cast<std::uint32_t>((left + period_ - 1) / period_));
    }
  }
  // The audio thread's transport now.
  PlayState runtime_play_state() {
    auto runtime = audio_.runtime_slot().lock();
    return runtime && **runtime ? (**runtime)->transport().state() : PlayState::kStopped;
  }
  // Periods the device plays without waiting for the engine.
  void play_standing(std::uint32_t periods) { device_.play_periods(periods); }
  std::uint64_t played() const { return device_.stream()->callbacks() * period_ - origin_; }

  // The left channel from the Play on, as far as it has played.
  std::vector<float> left() const {
    const std::vector<float> recorded = device_.stream()->recorded();
    std::vector<float> side;
    for (std::size_t frame = origin_; 2 * frame < recorded.size(); ++frame) {
      side.push_back(recorded[2 * frame]);
    }
    return side;
  }

  // The page's Stop, which the audio thread takes in the period right after the answer; the
  // left channel as played, then the rig finished.
  std::vector<float> stop_and_finish() {
    transport(transport_command::Stop{});
    play_standing(1);
    EXPECT_EQ(runtime_play_state(), PlayState::kStopped);
    std::vector<float> side = left();
    finish();
    return side;
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    engine_.take_and_stop();
    device_.open();
    if (auto runtime = audio_.runtime_slot().lock()) (**runtime).reset();
    retirement_.release();
  }

  static NodeId node() { return daw::runtime_id_from_str(kSynth); }

 private:
  // At kPeriod the runtime starts as the application starts it, at the default format (the
  // engine plans with its 512 frames); at another period the stream opens at that period, as
  // an engine configuration opens it, so that the engine plans with the device's own buffer.
  void start_audio() {
    if (period_ == kPeriod) {
      ASSERT_TRUE(audio_.start());
      return;
    }
    auto backend = audio_.open_backend();
    ASSERT_TRUE(backend);
    auto started = AudioRuntime::start(std::move(*backend), std::nullopt, {kRate, period_, 2},
                                       testing::routed_mixer(),
                                       daw::mixer::RenderPlanCompiler(
                                           daw::audio_graph::track_input_node_id));
    ASSERT_TRUE(started) << started.error().to_string();
    (*started)->hand_plugins_to(audio_.plugin_retire_queue_cell());
    ASSERT_TRUE(audio_.reseed_audio_project_runtime(**started));
    {
      auto slot = audio_.runtime_slot().lock();
      ASSERT_TRUE(slot);
      **slot = std::move(*started);
    }
    audio_.note_runtime_restarted();
  }

  std::uint32_t period_;
  std::uint64_t step_;
  testing::PumpedRetirement retirement_;
  korvanel::testing::SteppedFakeDevice device_;
  AudioEngineState audio_;
  testing::RecordingMidiLibrary midi_;
  Engine engine_;
  std::shared_ptr<NoteLog> notes_;
  std::optional<daw::scheduler::DelayCompensationTable> compensation_;
  std::uint64_t origin_ = 0;
  bool finished_ = false;
};

// Takes the track's gain under a write lock, as the page does when a hand goes on its fader.
inline void lock_gain(Engine& engine, const std::string& track) {
  const daw::transport::TransportSnapshot snapshot = engine.transport_snapshot();
  auto receiver = engine.send_automation_write_locks(
      {snapshot.automation_write_epoch, snapshot.project_revision,
       snapshot.automation_write_lock_revision, {make_target(track, "gain")}});
  ASSERT_TRUE(receiver) << receiver.error();
  auto reply = receiver->receive_for(testing::kEnginePatience);
  ASSERT_TRUE(reply.value.has_value());
  ASSERT_EQ(*reply.value,
            protocol::AutomationWriteLockReply(protocol::write_lock_reply::Applied{
                snapshot.automation_write_epoch, snapshot.automation_write_lock_revision + 1}));
}

inline double level_db(float sample, float unity) {
  return 20.0 * std::log10(std::fabs(static_cast<double>(sample)) / static_cast<double>(unity));
}

// The first frame in [from, to) whose level differs from `reference`'s by more than a trace.
inline std::optional<std::uint64_t> first_move(const std::vector<float>& side, std::uint64_t from,
                                        std::uint64_t to, float reference) {
  for (std::uint64_t frame = from; frame < to && frame < side.size(); ++frame) {
    if (std::fabs(std::fabs(side[frame]) - std::fabs(reference)) > 1e-5f) return frame;
  }
  return std::nullopt;
}

// Within a couple of frames of `at`, as the mixer's smoothing allows.
inline bool lands_at(std::optional<std::uint64_t> moved, std::uint64_t at) {
  return moved && *moved >= at && *moved <= at + 2;
}

inline std::string frame_text(std::optional<std::uint64_t> frame) {
  return frame ? std::to_string(*frame) : std::string("none");
}

}  // namespace korvanel::runtime::timed

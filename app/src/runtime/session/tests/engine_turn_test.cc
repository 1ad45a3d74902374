// The engine thread's instrument steps against a running audio runtime on the fake device: an
// instrument node records what reaches it, so the blocks are read back at their frames.

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "engine_test_support.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/runtime_replacement.h"
#include "korvanel/runtime/session/transport_requests.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using daw::midi::MidiMessage;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;
using testing::Entry;

constexpr std::uint32_t kPeriod = 256;

struct Delivered {
  std::uint64_t frame = 0;  // from the start of playback
  MidiMessage message;
  bool operator==(const Delivered&) const = default;
};

class EngineTurn : public ::testing::Test, public testing::EngineFixture {
 protected:
  EngineTurn() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
    options.periods = {kPeriod};
    options.max_callbacks = 16;
    // The device waits until the turn has queued everything, so the first period plays it.
    options.on_thread_start = [gate = gate_.get_future().share()] { gate.wait(); };
    backend_ = std::make_unique<daw::audio_device::FakeAudioBackend>(options);
  }
  ~EngineTurn() override {
    if (!released_) gate_.set_value();
  }

  // The runtime with a recording instrument at the node of plug-in "synth".
  void start() {
    auto started = AudioRuntime::start(
        std::make_unique<daw::audio_device::FakeAudioBackend>(*backend_), std::nullopt,
        {48000, kPeriod, 2}, korvanel::runtime::testing::routed_mixer(),
        daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id));
    ASSERT_TRUE(started);
    auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 256);
    log_ = instrument->log();
    ASSERT_FALSE((*started)->submit_audio_command(cmd::InsertInstrumentNode{
        daw::runtime_id_from_str("synth"),
        std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096, "synth"),
        daw::mixer::make_shared_text("i"),
        daw::mixer::NodeParts::complete(),
        {}}));
    **slot_.lock() = std::move(*started);
  }
  // Everything the session queued for the audio thread, in order, as the turn sends it.
  void send_notices() {
    auto runtime = slot_.lock();
    for (TransportNotice& notice : engine.session.take_session_outputs().notices) {
      ASSERT_FALSE((**runtime)->submit_audio_command(
          transport_notice_to_audio_command(std::move(notice), 48000)));
    }
  }
  // Lets the device play its periods, stops it, and reads what the instrument got.
  std::vector<Delivered> play_out() {
    gate_.set_value();
    released_ = true;
    EXPECT_TRUE(backend_->last_stream()->wait_for_callbacks(16));
    (**slot_.lock()).reset();
    std::vector<Delivered> delivered;
    for (const auto& entry : log_->delivered) {
      delivered.push_back({entry.call * kPeriod + entry.event.frame_offset, entry.event.message});
    }
    return delivered;
  }

  std::promise<void> gate_;
  bool released_ = false;
  std::unique_ptr<daw::audio_device::FakeAudioBackend> backend_;
  AudioRuntimeSlot slot_{"engine state"};
  TransportRequestQueue requests_;
  std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> log_;
};

TEST_F(EngineTurn, TheWindowPlaysItsNotesAtTheirFrames) {
  // 120 bpm at 48 kHz: a quarter is 24000 frames. On at 240, off at 720.
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_instrument_track("i"));
  builder.add_midi_clip("i", make_midi_clip("c", 0.0, 1.0, {make_note(60, 0.01, 0.02)}));
  start();
  install_project_runtime(engine, testing::shared_project(builder), sink);
  engine_play(engine, io());
  send_notices();
  engine.render_window = true;
  run_instrument_steps(engine, slot_, requests_);
  EXPECT_FALSE(engine.render_window);

  EXPECT_EQ(play_out(), (std::vector<Delivered>{{240, MidiMessage::note_on(0, 60, 100)},
                                                {720, MidiMessage::note_off(0, 60, 0)}}));
}

TEST_F(EngineTurn, AStaleWindowIsDroppedOnceTheEpochMovedOn) {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_instrument_track("i"));
  builder.add_midi_clip("i", make_midi_clip("c", 0.0, 1.0, {make_note(60, 0.01, 0.02)}));
  start();
  install_project_runtime(engine, testing::shared_project(builder), sink);
  engine_play(engine, io());
  send_notices();
  engine.render_window = true;
  run_instrument_steps(engine, slot_, requests_);
  // An install after the window was queued: the epoch rises and the stale block goes.
  ProjectBuilder edited = builder;
  edited.arrangement().clips_by_track.front().mutate().midi_clips.front().mutate().notes = {
      make_note(62, 0.02, 0.01)};
  install_project_runtime(engine, testing::shared_project(edited), sink);
  send_notices();
  engine.render_window = true;
  run_instrument_steps(engine, slot_, requests_);

  EXPECT_EQ(play_out(), (std::vector<Delivered>{{480, MidiMessage::note_on(0, 62, 100)},
                                                {720, MidiMessage::note_off(0, 62, 0)}}));
}

TEST_F(EngineTurn, AnImmediateNoteReachesTheInstrumentAtOnce) {
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_instrument_track("i"));
  start();
  install_project_runtime(engine, testing::shared_project(builder), sink);
  send_notices();
  {
    auto runtime = slot_.lock();
    const std::vector<ImmediateInstrumentEvent> events{
        immediate_event_of(InstrumentNote{daw::runtime_id_from_str("synth"), false, 61, 90})};
    submit_immediate_instrument_events((**runtime)->submitter(), engine.runtime_revision(), events,
                                       0, 0);
  }
  const std::vector<Delivered> delivered = play_out();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.front(), (Delivered{0, MidiMessage::note_on(0, 61, 90)}));
}

TEST_F(EngineTurn, WithoutARuntimeTheStepsDropTheirWork) {
  engine.all_notes_off_pending = true;
  engine.render_window = true;
  engine.pending_instrument_blocks.push_back({1, daw::midi::MidiEventBlock()});
  run_instrument_steps(engine, slot_, requests_);
  EXPECT_FALSE(engine.all_notes_off_pending);
  EXPECT_FALSE(engine.render_window);
  EXPECT_TRUE(engine.pending_instrument_blocks.empty());
}

TEST(TransportAdvance, ALoopWrapQueuesTheInstrumentsWindowBehindItsNoteOffs) {
  testing::EngineFixture fixture;
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_instrument_track("i"));
  // 60 is held across the loop end at beat 8; 62 starts just after the loop start. The window
  // after the wrap is [4, 4.5) quarters.
  builder.add_midi_clip(
      "i", make_midi_clip("c", 0.0, 16.0, {make_note(60, 6.0, 4.0), make_note(62, 4.25, 0.25)}));
  EngineThreadState& engine = fixture.engine;
  install_project_runtime(engine, testing::shared_project(builder), fixture.sink);
  engine.session.set_loop(true, 4.0, 8.0);
  engine.session.seek(5.5, fixture.io());
  engine.session.play(fixture.io());
  fixture.pass(0.5);  // 6.5
  advance_engine_transport(engine, fixture.io());
  EXPECT_TRUE(engine.render_window);
  engine.render_window = false;
  daw::midi::MidiEventBlock window;
  ASSERT_TRUE(engine.session.playback().scheduler.render_instrument("i", 0, 6 * 24000 + 12000, 0, 1,
                                                                    false, 0, window));
  fixture.pass(1.0);  // 8.5 wraps to 4.5
  advance_engine_transport(engine, fixture.io());
  // The clock is sent back: the window from 4.5 on goes out ahead of that jump.
  EXPECT_TRUE(engine.render_window);
  EXPECT_FALSE(engine.session.playback().outputs.wrap_window.has_value());
  ASSERT_EQ(engine.pending_instrument_blocks.size(), 1u);
  const daw::midi::MidiEventBlock& block = engine.pending_instrument_blocks[0].block;
  // Placed among the samples played since that jump.
  EXPECT_EQ(block.window_start(), engine.session.loop_offset() + 4u * 24000u);
  EXPECT_EQ(std::vector(block.events().begin(), block.events().end()),
            (std::vector<daw::midi::MidiEvent>{{MidiMessage::note_off(0, 60, 0), 0},
                                               {MidiMessage::note_on(0, 62, 100), 6000}}));
}

// The external MIDI cursor at a wrap: the note held across the loop end stops before anything
// of the loop start sounds; at the end of the project all-notes-off follows the jump back.
TEST(CursorMotion, ALoopWrapEndsTheHeldNoteBeforeTheJump) {
  testing::EngineFixture fixture;
  ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.add_track(make_midi_track("m", 0, "port-a"));
  builder.add_midi_clip(
      "m", make_midi_clip("c", 0.0, 16.0, {make_note(60, 6.0, 4.0), make_note(62, 4.25, 0.25)}));
  install_project_runtime(fixture.engine, testing::shared_project(builder), fixture.sink);
  EngineSession& session = fixture.engine.session;
  session.set_loop(true, 4.0, 8.0);
  session.seek(5.5, fixture.io());
  session.play(fixture.io());
  fixture.pass(0.5);  // 6.5: 60 sounds
  session.advance_cursor_to_now(fixture.sink);
  fixture.take_midi();
  fixture.pass(1.0);  // 8.5 wraps to 4.5
  const auto step = session.advance_cursor_to_now(fixture.sink);
  ASSERT_TRUE(std::holds_alternative<daw::transport::transport_step::LoopWrap>(step));
  EXPECT_EQ(fixture.take_midi(),
            (std::vector<Entry>{Entry::short_message(0x80, 60, 0, 3, "port-a"),
                                Entry::short_message(0x90, 62, 100, 3, "port-a")}));
}

}  // namespace
}  // namespace korvanel::runtime

// A project document in, MIDI and automation out: the compiled events go through the
// instrument scheduler (blocks with frame offsets) and the event cursor (messages to a MIDI
// output), the breakpoints through the automation player, the way the engine plays them. The
// document is tests/data/end_to_end_project.json:
// - "keys", an instrument track following the chords (scale root D, a G chord from beat 4, so
//   notes from beat 4 on move up 5 semitones), with controller lanes, controller automation on
//   the lane's controller, a take-lane clip, a clip with rendered notes and a chorus effect
//   bypassed from beat 2 by automation;
// - "lead", a soloed MIDI track on "Synth A", channel 2, with notes, three lanes and controller
//   automation; "bass" (not soloed), "drums" (muted) and "silent" ("__off__") send nothing;
// - a tempo of 120 bpm up to beat 4 and 60 bpm after it: at 48000 Hz a quarter lasts 24000
//   samples, then 48000;
// - a loop from beat 0.3125 (sample 7500) to beat 1.5 (sample 36000).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/runtime_id.h"
#include "daw/core/tempo_map.h"
#include "daw/midi/midi_message.h"
#include "daw/midi/recording_midi_output_sink.h"
#include "daw/scheduler/automation_player.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "daw/scheduler/event_cursor.h"
#include "daw/scheduler/instrument_block.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "fixture_projects.h"
#include "korvanel/playback/compile.h"
#include "korvanel/project/arrangement.h"

namespace korvanel::playback {
namespace {

using daw::midi::MidiMessage;
using daw::midi::RecordingMidiOutputSink;
using daw::scheduler::EventCursor;
using daw::scheduler::InstrumentScheduler;

constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kBlockFrames = 10'000;
constexpr const char* kKeys = "keys";
constexpr const char* kLeadPort = "Synth A";
constexpr std::uint8_t kLeadChannel = 2;

// One message of an instrument block.
struct BlockEvent {
  std::uint32_t frame = 0;
  MidiMessage message;

  bool operator==(const BlockEvent&) const = default;
};

void PrintTo(const BlockEvent& event, std::ostream* out) {
  const MidiMessage& m = event.message;
  *out << "{@" << event.frame << " kind " << static_cast<int>(m.kind) << " ch "
       << static_cast<int>(m.channel) << ": " << static_cast<int>(m.data1) << ", "
       << static_cast<int>(m.data2) << "}";
}

BlockEvent on(std::uint32_t frame, std::uint8_t key, std::uint8_t velocity) {
  return {frame, MidiMessage::note_on(0, key, velocity)};
}
BlockEvent off(std::uint32_t frame, std::uint8_t key) {
  return {frame, MidiMessage::note_off(0, key, 0)};
}
BlockEvent cc(std::uint32_t frame, std::uint8_t controller, std::uint8_t value) {
  return {frame, MidiMessage::control_change(0, controller, value)};
}
BlockEvent bend(std::uint32_t frame, std::uint16_t value) {
  return {frame, MidiMessage::pitch_bend(0, value)};
}
BlockEvent pressure(std::uint32_t frame, std::uint8_t value) {
  return {frame, MidiMessage::channel_pressure(0, value)};
}

using Block = std::vector<BlockEvent>;

// One message a MIDI output was sent.
struct Sent {
  bool all_notes_off = false;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t length = 0;
  std::optional<std::string> port;

  bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& sent, std::ostream* out) {
  if (sent.all_notes_off) {
    *out << "all-notes-off";
    return;
  }
  *out << std::hex << "{0x" << static_cast<int>(sent.status) << std::dec << ", "
       << static_cast<int>(sent.data1) << ", " << static_cast<int>(sent.data2) << ", len "
       << static_cast<int>(sent.length) << ", port " << sent.port.value_or("<none>") << "}";
}

// A message of the lead track: its channel, its port.
Sent lead(std::uint8_t status_class, std::uint8_t data1, std::uint8_t data2,
          std::uint8_t length = 3) {
  return {false,    static_cast<std::uint8_t>(status_class | kLeadChannel), data1, data2, length,
          kLeadPort};
}

// What the sink saw since the last call; the sink forgets it.
std::vector<Sent> take(RecordingMidiOutputSink& sink) {
  std::vector<Sent> sent;
  for (const RecordingMidiOutputSink::Entry& entry : sink.entries()) {
    sent.push_back({entry.all_notes_off, entry.message.status(), entry.message.data1(),
                    entry.message.data2(), entry.message.length(), entry.port});
  }
  sink.clear();
  return sent;
}

// The lead's messages from beat 1 up to (not including) beat 1.45: its first note and the
// modulation lane's ramp from 0 to 60 over 0.1 beat, sampled every 1/24 beat.
std::vector<Sent> lead_up_to_beat_1_45() {
  return {lead(0x90, 60, 100), lead(0xB0, 1, 0), lead(0xB0, 1, 25), lead(0xB0, 1, 50),
          lead(0xB0, 1, 60)};
}

class PlaybackEndToEndTest : public ::testing::Test {
 protected:
  PlaybackEndToEndTest()
      : project_(load_project()),
        view_(ProjectPlaybackView::of(project_.model)),
        instruments_(instrument_table_of(project_.model.tracks)),
        tempo_map_(tempo_map_of(project_.model)) {}

  static project::Project load_project() {
    daw::Result<project::Project> loaded = testing::load_fixture_project("end_to_end_project.json");
    if (!loaded) {
      ADD_FAILURE() << "the project does not load: " << loaded.error();
      return {};
    }
    return std::move(loaded).value();
  }

  project::ArrangementLoopRange loop_range() const {
    const project::Arrangement* active =
        project::find_active_arrangement(view_.arrangements, view_.active_arrangement_id);
    if (active == nullptr || !active->loop_range) {
      ADD_FAILURE() << "the active arrangement has no loop range";
      return {};
    }
    return *active->loop_range;
  }

  std::uint64_t sample_of(double quarters) const {
    return tempo_map_.quarters_to_samples(quarters, kSampleRate);
  }

  // Renders one window for the keys' instrument, nothing taken from `loop_end` on when given;
  // the block's events, none when no block came out.
  Block render(InstrumentScheduler& scheduler, std::uint64_t start, std::uint32_t frames,
               std::optional<std::uint64_t> loop_end = std::nullopt) {
    const auto instrument = instruments_.find(kKeys);
    if (instrument == instruments_.end()) {
      ADD_FAILURE() << "the keys have no instrument";
      return {};
    }
    const std::vector<daw::scheduler::InstrumentBinding> bindings = {{kKeys, instrument->second}};
    out_.clear();
    scheduler.render_window(start, frames, bindings, kBlockTag, latencies_, loop_end.has_value(),
                            loop_end.value_or(0), out_);
    if (out_.empty()) return {};
    EXPECT_EQ(out_.size(), 1u);
    const daw::scheduler::InstrumentBlock& block = out_[0];
    EXPECT_EQ(block.runtime_id, daw::runtime_id_from_str("keys-synth"));
    EXPECT_EQ(block.window_start, start);
    EXPECT_EQ(block.block.generation(), kBlockTag);
    Block events;
    for (const daw::midi::MidiEvent& event : block.block.events())
      events.push_back({event.frame_offset, event.message});
    return events;
  }

  std::vector<ScheduledEvent> scheduled() const {
    return compile_scheduled_events(view_, tempo_map_, kSampleRate, instruments_);
  }

  // Counts the notes the cursor holds on any port, channel and key the project uses.
  static std::uint32_t held_anywhere(const EventCursor& cursor) {
    std::uint32_t held = 0;
    for (const std::optional<std::string>& port :
         {std::optional<std::string>(kLeadPort), std::optional<std::string>("Synth B"),
          std::optional<std::string>()}) {
      for (std::uint8_t channel = 0; channel < 16; ++channel) {
        for (std::uint8_t key = 0; key < 128; ++key)
          held += cursor.held_count({channel, key, port});
      }
    }
    return held;
  }

  static constexpr std::uint64_t kBlockTag = 9;
  project::Project project_;
  ProjectPlaybackView view_;
  InstrumentTable instruments_;
  daw::TempoMap tempo_map_;
  daw::scheduler::DelayCompensationTable latencies_;
  daw::scheduler::InstrumentBlockList out_{4};
};

TEST_F(PlaybackEndToEndTest, TheScheduleHoldsTheKeysAndTheLeadOnly) {
  ASSERT_EQ(instruments_.size(), 1u);
  const std::vector<ScheduledEvent> events = scheduled();
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), daw::scheduler::scheduled_event_before));
  std::size_t port_events = 0;
  for (const ScheduledEvent& event : events) {
    EXPECT_EQ(event.delay, 0u);
    if (const auto* port = event.target.port()) {
      ++port_events;
      EXPECT_EQ(port->track_id, "lead");
      EXPECT_EQ(port->port, std::optional<std::string>(kLeadPort));
      EXPECT_EQ(port->channel, kLeadChannel);
      EXPECT_EQ(event.channel, kLeadChannel);
    } else if (const auto* instrument = event.instrument()) {
      EXPECT_EQ(instrument->track_id, kKeys);
      EXPECT_EQ(instrument->instrument_id, daw::runtime_id_from_str("keys-synth"));
    }
  }
  // The lead's four notes; MIDI tracks send their controllers through the runtime list.
  EXPECT_EQ(port_events, 8u);
}

TEST_F(PlaybackEndToEndTest, TheInstrumentSchedulerPlaysTheKeysBlockByBlock) {
  InstrumentScheduler scheduler;
  scheduler.load_schedule(scheduled(), 0.0, tempo_map_, kSampleRate);
  EXPECT_TRUE(scheduler.has_schedule(kKeys));
  EXPECT_FALSE(scheduler.has_schedule("pad"));
  EXPECT_FALSE(scheduler.has_schedule("lead"));

  const std::map<std::uint64_t, Block> expected = {
      {0, {on(0, 60, 100), on(6'000, 64, 90), on(9'000, 72, 70)}},
      // The note struck at 9000 ends in the next block; the bend lane starts at rest there.
      {10'000, {off(2'000, 72), bend(2'000, 8192), off(8'000, 64)}},
      {20'000, {off(4'000, 60)}},
      // A note of no length ends one sample after it starts.
      {30'000, {on(6'000, 67, 80), off(6'001, 67)}},
      // The cutoff lane: 10 at beat 2, up to 22 at beat 2.1 in steps of 1/24 beat (1000 samples).
      {40'000, {cc(8'000, 74, 10), cc(9'000, 74, 15)}},
      {50'000, {cc(0, 74, 20), cc(400, 74, 22)}},
      // The automation owns controller 74 from beat 2.5 to 3.5: the lane's 100 at beat 3 goes.
      // Its events belong to no clip, so at one sample they come before the clip's pressure.
      {60'000, {cc(0, 74, 0)}},
      {70'000, {cc(2'000, 74, 127), pressure(2'000, 55)}},
      {80'000, {on(4'000, 48, 60)}},
      // The bend's 20000 is clamped to 16383. The note running past its clip's end stops at it,
      // before the next clip's rendered note starts, moved from C to F by the chord.
      {90'000, {bend(0, 16383), off(6'000, 48), on(6'000, 65, 100)}},
      // From beat 4 a quarter lasts 48000 samples.
      {140'000, {off(4'000, 65)}},
      {160'000, {on(8'000, 67, 90)}},
      {180'000, {off(0, 67)}},
  };
  for (std::uint64_t start = 0; start < 220'000; start += kBlockFrames) {
    SCOPED_TRACE(start);
    const auto found = expected.find(start);
    EXPECT_EQ(render(scheduler, start, kBlockFrames),
              found == expected.end() ? Block{} : found->second);
  }
  EXPECT_TRUE(scheduler.held_notes(kKeys)->empty());
}

TEST_F(PlaybackEndToEndTest, TheInstrumentSchedulerReplaysTheLoop) {
  const project::ArrangementLoopRange loop = loop_range();
  const std::uint64_t loop_start = sample_of(loop.start_beat);
  const std::uint64_t loop_end = sample_of(loop.end_beat);
  ASSERT_EQ(loop_start, 7'500u);
  ASSERT_EQ(loop_end, 36'000u);

  InstrumentScheduler scheduler;
  scheduler.load_schedule(scheduled(), 0.0, tempo_map_, kSampleRate);
  EXPECT_EQ(render(scheduler, 0, kBlockFrames, loop_end),
            (Block{on(0, 60, 100), on(6'000, 64, 90), on(9'000, 72, 70)}));
  EXPECT_EQ(render(scheduler, 10'000, kBlockFrames, loop_end),
            (Block{off(2'000, 72), bend(2'000, 8192), off(8'000, 64)}));
  EXPECT_EQ(render(scheduler, 20'000, kBlockFrames, loop_end), (Block{off(4'000, 60)}));
  // The note of no length at the loop end is not played while looping.
  EXPECT_EQ(render(scheduler, 30'000, static_cast<std::uint32_t>(loop_end - 30'000), loop_end),
            Block{});

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Every note struck in the loop ended before its end: the wrap has nothing to release.
    EXPECT_TRUE(scheduler.reconcile_held_notes(kKeys, loop_start, loop_end).empty());
    scheduler.seek_samples(loop_start, false);
    // The notes sounding at the loop start are struck again, with their velocities, at its
    // first frame.
    EXPECT_EQ(render(scheduler, loop_start, kBlockFrames, loop_end),
              (Block{on(0, 60, 100), on(0, 64, 90), on(1'500, 72, 70), off(4'500, 72),
                     bend(4'500, 8192)}));
    EXPECT_EQ(render(scheduler, 17'500, kBlockFrames, loop_end),
              (Block{off(500, 64), off(6'500, 60)}));
    EXPECT_EQ(render(scheduler, 27'500, static_cast<std::uint32_t>(loop_end - 27'500), loop_end),
              Block{});
  }
  EXPECT_TRUE(scheduler.held_notes(kKeys)->empty());
}

TEST_F(PlaybackEndToEndTest, TheEventCursorSendsTheLeadToItsPort) {
  const std::vector<RuntimeMidiEvent> events =
      compile_project_for_runtime(view_, standard_note_source());
  EventCursor cursor;
  cursor.rebuild(events, 0.0);
  RecordingMidiOutputSink sink;

  // Nothing before beat 1: the other arrangement's clip, the keys (an instrument), the bass
  // (not soloed), the drums (muted) and the switched-off track send nothing.
  cursor.advance_to(1.0, sink);
  EXPECT_EQ(take(sink), std::vector<Sent>{});
  cursor.advance_to(1.45, sink);
  EXPECT_EQ(take(sink), lead_up_to_beat_1_45());
  cursor.advance_to(2.0, sink);
  // At beat 1.5 the automation takes controller 1 over (0.5 gives 64) until beat 2.5.
  EXPECT_EQ(take(sink), (std::vector<Sent>{lead(0x80, 60, 0), lead(0x90, 62, 80), lead(0xB0, 1, 64),
                                           lead(0xD0, 40, 0, 2)}));
  cursor.advance_to(2.25, sink);
  // The lane's 30 at beat 2 is dropped for the automation's 32 (0.25). The note of no length
  // ends right after it starts; the bend at rest is 8192, sent as two 7-bit halves.
  EXPECT_EQ(take(sink), (std::vector<Sent>{lead(0x80, 62, 0), lead(0x90, 65, 90), lead(0xB0, 1, 32),
                                           lead(0xE0, 0, 64), lead(0x80, 65, 0)}));
  cursor.advance_to(3.0, sink);
  EXPECT_EQ(take(sink), (std::vector<Sent>{lead(0x90, 64, 70)}));
  cursor.advance_to(16.0, sink);
  // The last note stops at the clip's end, where the lane's last bend (16383) is included.
  EXPECT_EQ(take(sink), (std::vector<Sent>{lead(0x80, 64, 0), lead(0xE0, 0x7F, 0x7F)}));
  EXPECT_EQ(held_anywhere(cursor), 0u);
}

TEST_F(PlaybackEndToEndTest, TheEventCursorWrapsTheLoopWithoutLeavingANoteHeld) {
  const project::ArrangementLoopRange loop = loop_range();
  EventCursor cursor;
  cursor.rebuild(compile_project_for_runtime(view_, standard_note_source()), 0.0);
  RecordingMidiOutputSink sink;

  cursor.advance_to(1.45, sink);
  EXPECT_EQ(take(sink), lead_up_to_beat_1_45());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The first note's note-off lies on the loop end, which the loop never reaches; the note
    // neither sounds at the loop start nor starts again before the new position: released.
    cursor.wrap_loop(loop.start_beat, loop.end_beat, loop.start_beat + 0.1, sink);
    EXPECT_EQ(take(sink), (std::vector<Sent>{lead(0x80, 60, 0)}));
    EXPECT_EQ(held_anywhere(cursor), 0u);
    cursor.advance_to(1.45, sink);
    EXPECT_EQ(take(sink), lead_up_to_beat_1_45());
  }
  EXPECT_EQ(cursor.held_count({kLeadChannel, 60, kLeadPort}), 1u);
  cursor.release_all(sink);
  EXPECT_EQ(take(sink), (std::vector<Sent>{lead(0x80, 60, 0)}));
  EXPECT_EQ(held_anywhere(cursor), 0u);
}

TEST_F(PlaybackEndToEndTest, TheAutomationPlayerBypassesTheKeysChorusAtBeat2) {
  // The keys' controller automation went into the event lists; the chorus bypass is the
  // project's only mixer or plug-in automation.
  const AutomationCompileContext context(tempo_map_, kSampleRate, instruments_);
  const AutomationTable table = compile_automation_for_render(project_.model, context);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_TRUE(table.contains("keys-chorus-automation"));

  daw::scheduler::AutomationPlayer player;
  player.load(collect_sorted_breakpoints(table), 0);
  const auto chorus = AutomationBreakpointTarget::plugin_bypass(
      daw::runtime_id_from_str("keys-synth"), daw::scheduler::kPluginSlotEffect, 0);
  using Points = std::vector<daw::scheduler::AutomationPointEvent>;
  // A switch: its two points and nothing between them, the second at beat 2 (sample 48000).
  const std::map<std::uint64_t, Points> expected = {
      {0, {{AutomationBreakpoint{chorus, 0, 0.0f}, 0, 0}}},
      {40'000, {{AutomationBreakpoint{chorus, 48'000, 1.0f}, 48'000, 8'000}}},
  };
  daw::scheduler::AutomationPointList out(8);
  for (std::uint64_t start = 0; start < 100'000; start += kBlockFrames) {
    SCOPED_TRACE(start);
    out.clear();
    player.advance(start, start + kBlockFrames, out);
    const auto found = expected.find(start);
    EXPECT_EQ(Points(out.begin(), out.end()), found == expected.end() ? Points{} : found->second);
  }
}

}  // namespace
}  // namespace korvanel::playback

/*
 * Tests PluginInstrumentNode, which feeds an instrument from MIDI blocks and adds its output into
 * a buffer. A pending block carries an absolute window, and each render at a position delivers the
 * events that fall in that render's window. Events before the window arrive at frame 0 and later
 * events wait for their own render. Merged immediate blocks play at frame 0 of the next render,
 * after the pending events. The node passes events through a MIDI processor chain, runs an effect
 * chain over the output, and releases sounding notes when the path changes or a block fails. The
 * fixture records what the test instrument received through its shared log.
 */
#include "daw/engine/plugin_instrument_node.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "engine_test_support.h"
#include "realtime_guard.h"

namespace daw::engine {
namespace {

using korvanel::testing::GainEffect;
using korvanel::testing::MidiTransposer;
using korvanel::testing::NoteRecordingInstrument;
using korvanel::testing::RealtimeGuard;
using midi::MidiEvent;
using midi::MidiEventBlock;
using midi::MidiMessage;

constexpr std::uint32_t kFrames = 64;
// Fixed sample rate for render_at in every fixture render.
constexpr std::uint32_t kRate = 48000;
// The level the test instrument adds whenever it renders. The first output sample therefore shows
// whether the instrument ran and what effects did to its output.
constexpr float kLevel = 0.5f;

// With the room the engine thread gives its blocks, so that merges do not give way.
MidiBlockPtr block_of(std::uint64_t start, std::uint32_t frames, std::vector<MidiEvent> events) {
  auto block = std::make_unique<MidiEventBlock>(
      MidiEventBlock::with_capacity(PluginInstrumentNode::kWorkRoom));
  // The window is absolute: it starts at `start` and spans `frames` frames. Event offsets are
  // relative to that start.
  block->set_window(start, frames);
  for (const MidiEvent& event : events)
    block->push_in_order(event);
  return block;
}

// 16 channels × 128 keys = 2048 note-offs, all at offset 0 in a one-frame window.
MidiBlockPtr all_notes_off_block(std::uint64_t start) {
  std::vector<MidiEvent> events;
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    for (std::uint8_t key = 0; key < 128; ++key) {
      events.push_back({MidiMessage::note_off(channel, key, 0), 0});
    }
  }
  return block_of(start, 1, std::move(events));
}

MidiEvent on(std::uint8_t key, std::uint32_t offset) {
  return {MidiMessage::note_on(0, key, 100), offset};
}
MidiEvent off(std::uint8_t key, std::uint32_t offset = 0) {
  return {MidiMessage::note_off(0, key, 0), offset};
}

class InstrumentNodeTest : public ::testing::Test {
 protected:
  InstrumentNodeTest() { reset_node(); }

  void reset_node() {
    // Drops the old node before building the new one, so only one node lives at a time.
    node_.reset();
    // The second argument is the instrument's latency, 10, seen in the latency test as part of 10
    // + 5 + 7.
    auto instrument = std::make_unique<NoteRecordingInstrument>(kLevel, 10);
    instrument_ = instrument.get();
    // The log is shared, so the fixture can still read it after the node takes the instrument.
    log_ = instrument->log();
    node_ = std::make_unique<PluginInstrumentNode>(std::move(instrument), kFrames, "Piano");
  }

  // One block at `position`, under the real-time guard: what the instrument received in it
  // (nothing when it was not called) and the first sample added into the mix.
  struct Block {
    std::vector<MidiEvent> delivered;
    bool called = false;
    float sample = 0.0f;
  };
  Block render(std::uint64_t position) {
    // Counts from before the render, so only this render's calls and deliveries are reported.
    const std::uint64_t calls_before = log_->calls;
    const std::size_t seen = log_->delivered.size();
    std::vector<float> buffer(2 * kFrames, 0.0f);
    // What the audio callback does first: the retired block leaves for the reclaim ring.
    MidiBlockPtr retired = node_->take_retired_block();
    {
      RealtimeGuard guard;
      node_->render_at(position, kRate, buffer);
      EXPECT_EQ(host_violations(guard), 0u) << "render at " << position;
    }
    Block block;
    block.called = log_->calls > calls_before;
    block.sample = buffer[0];
    for (std::size_t i = seen; i < log_->delivered.size(); ++i) {
      block.delivered.push_back(log_->delivered[i].event);
    }
    return block;
  }

  // Runs an operation of the audio thread under the guard.
  template <typename Op>
  auto on_audio_thread(Op&& op) {
    RealtimeGuard guard;
    auto result = op();
    EXPECT_EQ(host_violations(guard), 0u);
    return result;
  }

  NoteRecordingInstrument* instrument_;
  std::shared_ptr<NoteRecordingInstrument::Log> log_;
  std::unique_ptr<PluginInstrumentNode> node_;
};

TEST_F(InstrumentNodeTest, PendingEventsPlayInTheirWindows) {
  // The first swap into an empty slot installs the block and hands back nothing.
  EXPECT_EQ(node_->swap_pending_block(
                block_of(100, 200, {on(60, 0), on(61, 10), on(62, 70), off(60, 150)})),
            nullptr);
  // The first window starts after the block's first two events: they play at frame 0.
  Block first = render(105);
  EXPECT_EQ(first.delivered, (std::vector<MidiEvent>{on(60, 0), on(61, 5)}));
  EXPECT_FLOAT_EQ(first.sample, kLevel);
  EXPECT_EQ(render(169).delivered, (std::vector<MidiEvent>{on(62, 1)}));
  EXPECT_EQ(render(233).delivered, (std::vector<MidiEvent>{off(60, 17)}));
  EXPECT_TRUE(render(297).delivered.empty());
}

// A block that starts at the rendered position is handed to the instrument exactly as the
// work block would hold it: data bytes masked, bends clamped, absent messages left out,
// later events kept for their window, immediate events first.
TEST_F(InstrumentNodeTest, BlocksAtTheWindowArriveAsTheWorkBlockWouldHold) {
  const MidiEvent wide_key{MidiMessage::note_on(0, 0xC5, 0xFF), 3};
  const MidiEvent full_low_byte_bend{MidiMessage::pitch_bend(0, 0x20FF), 4};
  const MidiEvent bend_past_range{MidiMessage::pitch_bend(0, 0xFFFF), 5};
  const MidiEvent absent{MidiMessage::absent(), 6};
  const MidiEvent controller{MidiMessage::control_change(2, 7, 90), 7};
  struct Case {
    const char* name;
    std::uint32_t block_frames;
    std::vector<MidiEvent> events;
    std::vector<MidiEvent> immediate;
  };
  // The "after the window" case spans two renders, so off(63) at offset 66 moves to offset 2 of
  // the second.
  const std::vector<Case> cases{
      {"plain", kFrames, {on(60, 0), controller, off(60, 63)}, {}},
      {"empty", kFrames, {}, {}},
      {"key and velocity past seven bits", kFrames, {on(61, 1), wide_key}, {}},
      {"bend using the low byte's top bit", kFrames, {full_low_byte_bend, off(61, 9)}, {}},
      {"bend past 14 bits", kFrames, {bend_past_range}, {}},
      {"absent message", kFrames, {on(62, 2), absent, off(62, 8)}, {}},
      {"events after the window", 2 * kFrames, {on(63, 10), off(63, kFrames + 2)}, {}},
      {"immediate events beside", kFrames, {on(64, 5)}, {off(65, 30)}},
  };
  std::uint64_t position = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_node();
    // The immediate block's window lies far away, at position + 9000, yet its events still arrive
    // at frame 0, ahead of the pending ones.
    if (!c.immediate.empty()) node_->merge_block(block_of(position + 9000, kFrames, c.immediate));
    ASSERT_EQ(node_->swap_pending_block(block_of(position, c.block_frames, c.events)), nullptr);
    std::vector<MidiEvent> expected;
    for (const MidiEvent& event : c.immediate) expected.push_back({event.message, 0});
    std::vector<MidiEvent> later;
    // Builds the expectation as the work block would hold it. Absent messages are dropped, data is
    // cut to seven bits, and events at or past kFrames move to the next render with kFrames
    // subtracted.
    for (const MidiEvent& event : c.events) {
      if (event.message.is_absent()) continue;
      const MidiEvent masked{event.message.with_seven_bit_data(), event.frame_offset};
      if (event.frame_offset < kFrames) {
        expected.push_back(masked);
      } else {
        later.push_back({masked.message, event.frame_offset - kFrames});
      }
    }
    EXPECT_EQ(render(position).delivered, expected);
    EXPECT_EQ(render(position + kFrames).delivered, later);
    position += 10 * kFrames;
  }
}

TEST_F(InstrumentNodeTest, OccupiedRetiredSlotDelaysButLosesNothing) {
  node_->swap_pending_block(block_of(0, 64, {on(60, 3)}));
  std::vector<float> buffer(2 * kFrames, 0.0f);
  MidiBlockPtr kept = block_of(0, 1, {});
  {
    // The reclaim ring had no room: the callback put the retired block back.
    RealtimeGuard guard;
    // With the retired slot occupied, the render that follows delivers nothing, yet the note is
    // not lost.
    node_->restore_retired_block(std::move(kept));
    node_->render_at(0, kRate, buffer);
  }
  EXPECT_TRUE(log_->delivered.empty());
  // The event at offset 3 now lies before the window at 64, so it plays at frame 0.
  EXPECT_EQ(render(64).delivered, (std::vector<MidiEvent>{on(60, 0)}));
  EXPECT_NE(node_->take_retired_block(), nullptr) << "the emptied block waits for the reclaim";
}

TEST_F(InstrumentNodeTest, SwapMergesIntoThePendingBlock) {
  EXPECT_EQ(node_->swap_pending_block(block_of(0, 64, {on(60, 1)})), nullptr);
  MidiBlockPtr second = block_of(64, 64, {on(61, 2)});
  MidiBlockPtr emptied =
      on_audio_thread([&] { return node_->swap_pending_block(std::move(second)); });
  ASSERT_NE(emptied, nullptr);
  EXPECT_TRUE(emptied->empty());
  // An offer into an occupied slot is refused and returns the block.
  MidiBlockPtr refused = node_->offer_pending_block(block_of(0, 1, {}));
  EXPECT_NE(refused, nullptr) << "offer installs only into an empty slot";
  EXPECT_EQ(render(0).delivered, (std::vector<MidiEvent>{on(60, 1)}));
  EXPECT_EQ(render(64).delivered, (std::vector<MidiEvent>{on(61, 2)}));
  // After both renders no block is pending, so an offer then succeeds and take returns it.
  EXPECT_EQ(node_->take_pending_block(), nullptr);
  EXPECT_EQ(node_->offer_pending_block(block_of(0, 1, {})), nullptr);
  EXPECT_NE(node_->take_pending_block(), nullptr);
}

TEST_F(InstrumentNodeTest, BypassedOrLentInstrumentKeepsEventsWaiting) {
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent" : "bypassed");
    reset_node();
    node_->swap_pending_block(block_of(0, 64, {on(60, 5)}));
    node_->merge_block(block_of(0, 64, {on(70, 9)}));
    // Starts as a refusal only so the lend case can assign it.
    LendResult lent = LendResult(Unexpected(LendRefusal::Busy));
    if (lend) {
      lent = on_audio_thread([&] { return node_->lend_instrument(7); });
      ASSERT_TRUE(lent.has_value());
      EXPECT_EQ(node_->lend_instrument(8).error(), LendRefusal::Busy);
    } else {
      node_->set_instrument_bypassed(true);
    }
    // Neither render calls the instrument, and the output stays silent. The pending and immediate
    // events keep waiting.
    EXPECT_FALSE(render(0).called);
    node_->swap_pending_block(block_of(64, 64, {on(61, 1)}));
    const Block silent = render(64);
    EXPECT_FALSE(silent.called);
    EXPECT_EQ(silent.sample, 0.0f);
    if (lend) {
      // Token 6 does not match the lend's 7, so the instrument comes back and the slot stays lent.
      RestoreResult wrong = node_->return_instrument(6, std::move(lent).value());
      EXPECT_EQ(wrong.status, RestoreStatus::Rejected);
      ASSERT_NE(wrong.returned, nullptr);
      EXPECT_FALSE(render(128).called) << "still lent";
      RestoreResult back =
          on_audio_thread([&] { return node_->return_instrument(7, std::move(wrong.returned)); });
      EXPECT_EQ(back.status, RestoreStatus::Ok);
    } else {
      node_->set_instrument_bypassed(false);
    }
    // Once the instrument is back, the events waiting from two pending blocks play at frame 0, and
    // the merged immediate event follows.
    EXPECT_EQ(render(192).delivered, (std::vector<MidiEvent>{on(60, 0), on(61, 0), on(70, 0)}))
        << "everything before the window at frame 0, the immediate events after it";
    log_->delivered.clear();
  }
}

TEST_F(InstrumentNodeTest, ImmediateEventsPlayAtTheStartOfTheNextBlock) {
  MidiBlockPtr immediate = block_of(5000, 64, {on(64, 40), off(64, 50)});
  // merge_block hands back the block it merged from, emptied.
  MidiBlockPtr back = on_audio_thread([&] { return node_->merge_block(std::move(immediate)); });
  EXPECT_TRUE(back->empty());
  // Offsets 40 and 50 both collapse to frame 0, and the events play only once.
  EXPECT_EQ(render(0).delivered, (std::vector<MidiEvent>{on(64, 0), off(64, 0)}));
  EXPECT_TRUE(render(64).delivered.empty());
}

TEST_F(InstrumentNodeTest, AllNotesOffWithoutProcessorsSparesNotesHeldLive) {
  node_->swap_pending_block(block_of(0, 64, {on(60, 1), on(60, 2)}));
  node_->merge_block(block_of(0, 64, {on(62, 0)}));
  (void)render(0);
  node_->swap_pending_block(all_notes_off_block(64));
  // Of the 2048 note-offs, only the two for the twice-sounding 60 reach the instrument. The live
  // 62 keeps sounding.
  EXPECT_EQ(render(64).delivered, (std::vector<MidiEvent>{off(60), off(60)}));
  EXPECT_EQ(node_->instrument_notes().count(0, 62), 1u);
  EXPECT_EQ(node_->instrument_notes().count(0, 60), 0u);
}

TEST_F(InstrumentNodeTest, AllNotesOffWithProcessorsFlushesEverything) {
  ASSERT_TRUE(node_->insert_midi_processor(std::make_unique<MidiTransposer>(1)).has_value());
  (void)render(0);  // the insert's flush, of nothing
  node_->swap_pending_block(block_of(64, 64, {on(60, 1)}));
  node_->merge_block(block_of(0, 64, {on(62, 0)}));
  // The immediate 62 comes first and the pending 60 follows; both are shifted up by 1.
  EXPECT_EQ(render(64).delivered, (std::vector<MidiEvent>{on(63, 0), on(61, 1)}));
  node_->swap_pending_block(all_notes_off_block(128));
  // The all-notes-off turns into exactly one release per sounding note; the raw note-offs
  // themselves are not passed on.
  EXPECT_EQ(render(128).delivered, (std::vector<MidiEvent>{off(61), off(63)}))
      << "each sounding note released exactly once";
  EXPECT_TRUE(render(192).delivered.empty());
  EXPECT_TRUE(node_->instrument_notes().empty());
}

TEST_F(InstrumentNodeTest, EveryPathChangeReleasesExactlyWhatSounds) {
  struct Case {
    const char* name;
    std::function<bool(PluginInstrumentNode&, PluginInstancePtr&)> change;
  };
  const Case cases[] = {
      {"insert",
       [](PluginInstrumentNode& n, PluginInstancePtr&) {
         return n.insert_midi_processor(std::make_unique<MidiTransposer>(0)).has_value();
       }},
      {"reserve", [](PluginInstrumentNode& n,
                     PluginInstancePtr&) { return n.reserve_midi_processor_slot(2); }},
      {"remove",
       [](PluginInstrumentNode& n, PluginInstancePtr& t) {
         t = n.remove_midi_processor(1);
         return t != nullptr;
       }},
      {"reorder",
       [](PluginInstrumentNode& n, PluginInstancePtr&) {
         const std::uint8_t o[] = {1, 0};
         return n.reorder_midi_processors(o);
       }},
      {"bypass a processor",
       [](PluginInstrumentNode& n, PluginInstancePtr&) {
         return n.set_midi_processor_bypassed(0, true);
       }},
      {"lend a processor",
       [](PluginInstrumentNode& n, PluginInstancePtr& t) {
         LendResult l = n.lend_midi_processor(1, 3);
         if (!l) return false;
         t = std::move(l).value();
         return true;
       }},
      {"bypass the instrument",
       [](PluginInstrumentNode& n, PluginInstancePtr&) {
         n.set_instrument_bypassed(true);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_node();
    // Shifts of 1 and 2 make 60 and 70 sound as 63 and 73. The sustain pedal, merged into the same
    // pending block, makes three deliveries in all.
    ASSERT_TRUE(node_->insert_midi_processor(std::make_unique<MidiTransposer>(1)).has_value());
    ASSERT_TRUE(node_->insert_midi_processor(std::make_unique<MidiTransposer>(2)).has_value());
    node_->swap_pending_block(block_of(0, 64, {on(60, 1), on(70, 2)}));
    node_->swap_pending_block(block_of(0, 64, {{MidiMessage::control_change(0, 64, 127), 3}}));
    EXPECT_EQ(render(0).delivered.size(), 3u);
    PluginInstancePtr taken;
    std::size_t violations = 0;
    bool changed = false;
    {
      RealtimeGuard guard;
      changed = c.change(*node_, taken);
      violations = host_violations(guard);
    }
    ASSERT_TRUE(changed);
    // Insert is the one case whose violations are not checked.
    if (std::string(c.name) != "insert") {
      EXPECT_EQ(violations, 0u);
    }
    // Every path change must release the pedal first, then both sounding notes.
    EXPECT_EQ(
        render(64).delivered,
        (std::vector<MidiEvent>{{MidiMessage::control_change(0, 64, 0), 0}, off(63), off(73)}));
    EXPECT_TRUE(render(128).delivered.empty()) << "released once";
    EXPECT_TRUE(node_->instrument_notes().empty());
    EXPECT_FALSE(node_->release_pending());
  }
}

TEST_F(InstrumentNodeTest, BypassingTwiceReleasesOnceAndStaysSilent) {
  node_->swap_pending_block(block_of(0, 64, {on(60, 1)}));
  (void)render(0);
  node_->set_instrument_bypassed(true);
  // A second bypass queues nothing more, so only one release follows.
  node_->set_instrument_bypassed(true);
  const Block released = render(64);
  EXPECT_EQ(released.delivered, (std::vector<MidiEvent>{off(60)}));
  EXPECT_EQ(released.sample, 0.0f) << "a bypassed instrument adds nothing";
  EXPECT_FALSE(render(128).called);
  // While bypassed, the instrument's latency of 10 is not counted.
  EXPECT_EQ(node_->latency_samples(), 0u);
}

TEST_F(InstrumentNodeTest, FlushAboveTheThresholdBecomesControllers) {
  for (std::uint64_t block = 0; block < 3; ++block) {
    // Three blocks of 2000 note-ons on the same key leave a count of 6000.
    std::vector<MidiEvent> notes(2000, on(60, 0));
    node_->swap_pending_block(block_of(block * 64, 64, std::move(notes)));
    (void)render(block * 64);
  }
  EXPECT_EQ(node_->instrument_notes().count(0, 60), 6000u);
  // Reserving a slot is a path change. The release it queues comes out as controllers rather than
  // 6000 note-offs.
  ASSERT_TRUE(node_->reserve_midi_processor_slot(0));
  const std::vector<MidiEvent> flush = render(192).delivered;
  // 16 channels × 3 controllers: pedal off (64), then 123, then 120.
  ASSERT_EQ(flush.size(), 48u);
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(flush[3 * channel].message, MidiMessage::control_change(channel, 64, 0));
    EXPECT_EQ(flush[3 * channel + 1].message, MidiMessage::control_change(channel, 123, 0));
    EXPECT_EQ(flush[3 * channel + 2].message, MidiMessage::control_change(channel, 120, 0));
  }
  EXPECT_TRUE(node_->instrument_notes().empty());
  // The reserved slot counts toward the chain, so reserving at index 0 again is refused.
  EXPECT_FALSE(node_->reserve_midi_processor_slot(0)) << "the chain holds one slot now";
}

TEST_F(InstrumentNodeTest, FailedBlockIsSilentCountedAndFlushedNext) {
  for (bool by_throwing : {true, false}) {
    SCOPED_TRACE(by_throwing ? "throws" : "answers an error");
    reset_node();
    node_->swap_pending_block(block_of(0, 64, {on(60, 1)}));
    (void)render(0);
    // Makes only the next render fail, either by a throw or by an error status.
    instrument_->fail_next(1, by_throwing);
    node_->swap_pending_block(block_of(64, 64, {on(61, 1)}));
    const Block failed = render(64);
    EXPECT_TRUE(failed.called);
    // The failed render is still a call, yet it adds nothing to the mix and counts one failure.
    EXPECT_EQ(failed.sample, 0.0f);
    EXPECT_EQ(node_->instrument_failure_counter()->load(), 1u);
    const Block next = render(128);
    // The next render releases the earlier note 60 and also 61, which the failed block may have
    // started. The instrument then plays normally again.
    EXPECT_EQ(next.delivered, (std::vector<MidiEvent>{off(60), off(61)}))
        << "the flush covers the note that may have started in the failed block";
    EXPECT_FLOAT_EQ(next.sample, kLevel);
    EXPECT_TRUE(render(192).delivered.empty());
  }
}

TEST_F(InstrumentNodeTest, EffectsRunOverTheInstrumentOutput) {
  node_->append_effect(std::make_unique<GainEffect>(2.0f, 7));
  ASSERT_TRUE(node_->insert_midi_processor(std::make_unique<MidiTransposer>(0, 5)).has_value());
  // No notes are needed, because the instrument renders kLevel and the gain of 2 doubles it.
  EXPECT_FLOAT_EQ(render(0).sample, 2.0f * kLevel);
  // The node's latency sums the instrument (10), the processor (5) and the effect (7).
  EXPECT_EQ(node_->latency_samples(), 10u + 5u + 7u);
  EXPECT_EQ(node_->latency_frames(), 0u) << "the mixer is told no latency";
  // Bypassing the effect leaves the instrument's bare level.
  ASSERT_TRUE(node_->set_effect_bypassed(0, true));
  EXPECT_FLOAT_EQ(render(64).sample, kLevel);
}

TEST_F(InstrumentNodeTest, RenderWithAContextUsesItAndChecksItsLength) {
  node_->swap_pending_block(block_of(0, 64, {on(60, 1)}));
  // One frame short of the node's size, so the node forms no request: nothing plays and no failure
  // is counted.
  ProcessContext context = test::context_of(kFrames - 1);
  std::vector<float> buffer(2 * kFrames, 0.0f);
  node_->render(context, buffer);
  EXPECT_EQ(buffer[0], 0.0f) << "a context of another length cannot form a request";
  EXPECT_EQ(node_->instrument_failure_counter()->load(), 0u);
  context.frame_count = kFrames;
  context.sample_position = 64;
  // The skipped block's on(60) never arrives, yet the next block releases 60.
  node_->render(context, buffer);
  EXPECT_FLOAT_EQ(buffer[0], kLevel);
  EXPECT_EQ(log_->delivered.size(), 1u) << "the skipped block's note never reached it";
  EXPECT_EQ(log_->delivered[0].event, off(60)) << "yet its note is released, to be sure";
}

TEST_F(InstrumentNodeTest, InputSourceFollowsTheAssignment) {
  struct Input : MixerSource {
    // Adds 1 to every sample and reports return tap 3.
    void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
      for (float& s : out)
        s += 1.0f;
    }
    std::string_view name() const override { return "input"; }
    std::optional<std::uint8_t> return_tap_index() const override { return 3; }
  };
  EXPECT_EQ(node_->return_tap_index(), std::nullopt);
  // Replacing at index 1 finds no earlier source; the node then reports the source's tap.
  DisplacedSources none =
      node_->set_input_source(1, {InputSourceChange::Kind::Replace, std::make_unique<Input>()});
  EXPECT_EQ(none.previous, nullptr);
  EXPECT_EQ(node_->return_tap_index(), 3);
  DisplacedSources kept = node_->set_input_source(1, {InputSourceChange::Kind::Keep, nullptr});
  EXPECT_EQ(node_->return_tap_index(), 3);
  // Replacing at index 0 hands back two displaced sources. The node then reports no tap index,
  // even though the new source answers 3.
  DisplacedSources cleared =
      node_->set_input_source(0, {InputSourceChange::Kind::Replace, std::make_unique<Input>()});
  EXPECT_NE(cleared.previous, nullptr);
  EXPECT_NE(cleared.carried, nullptr);
  EXPECT_EQ(node_->return_tap_index(), std::nullopt);
}

TEST(PluginInstrumentNode, TeardownRunsOnceAndReleasesOffTheAudioThread) {
  LogCapture capture;
  // The effect is main-thread-owned, so teardown must release it away from the audio thread.
  auto [instrument, instrument_probe] = test::fake<NoteRecordingInstrument>(kLevel, 0, 1024);
  auto [processor, processor_probe] = test::fake<MidiTransposer>(0);
  auto [effect, effect_probe] = test::fake<GainEffect>(1.0f, 0, /*main_thread_owned=*/true);
  std::thread::id audio_thread;
  {
    PluginInstrumentNode node(std::move(instrument), kFrames, "Keys");
    EXPECT_EQ(node.name(), "Keys");
    EXPECT_TRUE(node.is_instrument_node());
    // as_any().as<> must find the node itself.
    EXPECT_EQ(node.as_any().as<PluginInstrumentNode>(), &node);
    ASSERT_TRUE(node.insert_midi_processor(std::move(processor)).has_value());
    node.append_effect(std::move(effect));
    audio_thread = test::run_on_audio_thread([&] {
      std::vector<float> buffer(2 * kFrames, 0.0f);
      node.render_at(0, kRate, buffer);
    });
    node.teardown();
    // A second teardown destroys nothing again: each probe records one destroy.
    node.teardown();
  }
  for (const auto& probe : {instrument_probe, processor_probe, effect_probe}) {
    EXPECT_EQ(probe->destroy_calls, 1u);
    EXPECT_TRUE(probe->released);
    EXPECT_NE(probe->released_on, audio_thread);
  }
  EXPECT_TRUE(capture.lines().empty()) << "a torn-down node prints no quarantine line";
}

TEST(PluginInstrumentNode, DroppedWithoutTeardownQuarantinesAMainThreadOwnedInstrument) {
  LogCapture capture;
  auto [instrument, probe] = test::fake<korvanel::testing::FakePlugin>(0, true);
  { PluginInstrumentNode node(std::move(instrument), kFrames, "Keys"); }
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"[plugin] PluginInstrumentNode dropped a main-thread-owned "
                                      "plugin before explicit teardown; instance quarantined"}));
  EXPECT_FALSE(probe->released);
  EXPECT_EQ(probe->destroy_calls, 0u);
}

}  // namespace
}  // namespace daw::engine

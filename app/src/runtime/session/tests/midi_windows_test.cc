#include "korvanel/runtime/session/midi_windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/scheduler/instrument_block.h"
#include "engine_test_support.h"

namespace korvanel::runtime {
namespace {

using daw::midi::MidiEvent;
using daw::midi::MidiEventBlock;
using daw::midi::MidiMessage;
using daw::scheduler::InstrumentBinding;
using daw::scheduler::InstrumentBlockList;
using daw::scheduler::InstrumentScheduler;
using daw::scheduler::ScheduledEvent;

constexpr std::uint64_t kNode = 9;

ScheduledEvent instrument_event(std::uint64_t time, daw::scheduler::EventKind kind,
                                std::uint8_t key, std::uint8_t velocity, std::string track = "i",
                                std::uint64_t node = kNode) {
  return {std::string("c"),
          daw::scheduler::InstrumentTarget{std::move(track), node},
          time,
          kind,
          0,
          key,
          velocity,
          0};
}
ScheduledEvent on(std::uint64_t time, std::uint8_t key) {
  return instrument_event(time, daw::scheduler::EventKind::NoteOn, key, 100);
}
ScheduledEvent off(std::uint64_t time, std::uint8_t key) {
  return instrument_event(time, daw::scheduler::EventKind::NoteOff, key, 0);
}
MidiEvent note_on_at(std::uint8_t key, std::uint32_t offset) {
  return {MidiMessage::note_on(0, key, 100), offset};
}
MidiEvent note_off_at(std::uint8_t key, std::uint32_t offset) {
  return {MidiMessage::note_off(0, key, 0), offset};
}

// A command road whose far end the test reads.
class Road {
 public:
  Road() : Road(CommandRing::create(kCommandRingSlots)) {}

  CommandSubmitter submitter;

  // One block as the audio thread applies it: a list's entries each as the single command
  // they stand for, numbered by the ring record that brought them.
  struct Sent {
    std::uint8_t kind = 0;
    std::uint64_t node = 0;
    MidiEventBlock block;
    std::size_t record = 0;
  };
  std::vector<Sent> take() {
    std::vector<Sent> sent;
    std::size_t records = 0;
    while (auto record = consumer_.pop()) {
      std::visit(
          [&](auto& payload) {
            if constexpr (requires { payload.blocks; }) {
              for (const cmd::NodeMidiBlock& entry : payload.blocks) {
                sent.push_back(
                    {payload.replace ? kReplace : kQueue, entry.node, *entry.block, records});
              }
            } else if constexpr (requires { payload.block; }) {
              sent.push_back({record->command.kind(), payload.node, *payload.block, records});
            }
          },
          record->command.payload);
      ++records;
    }
    return sent;
  }
  static constexpr std::uint8_t kQueue = 19;
  static constexpr std::uint8_t kReplace = 20;

 private:
  explicit Road(std::pair<CommandRing::Producer, CommandRing::Consumer> ends)
      : submitter(daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id),
                  std::move(ends.first)),
        consumer_(std::move(ends.second)) {}
  CommandRing::Consumer consumer_;
};

constexpr std::uint8_t kQueue = Road::kQueue;
constexpr std::uint8_t kReplace = Road::kReplace;
constexpr std::uint8_t kMerge = 21;

class MidiWindows : public ::testing::Test {
 protected:
  void load(std::vector<ScheduledEvent> events) {
    scheduler_.load_schedule(events, 0.0, daw::TempoMap::constant(120.0), 48000);
  }
  void render(std::uint64_t epoch, std::uint64_t start, std::uint32_t frames,
              bool loop_end_ahead = false, std::uint64_t loop_end = 0) {
    cmd::QueueMidiBlocks blocks;
    render_midi_window(scheduler_, bindings_, out_, blocks, epoch,
                       daw::scheduler::LatencyLookupRef(latency_), loop_end_ahead, loop_end, start,
                       frames);
    if (!blocks.blocks.empty()) {
      ASSERT_FALSE(road_.submitter.submit(std::move(blocks)));
    }
  }

  InstrumentScheduler scheduler_;
  std::vector<InstrumentBinding> bindings_{{"i", kNode}};
  InstrumentBlockList out_{4};
  daw::scheduler::DelayCompensationTable latency_;
  Road road_;
};

TEST_F(MidiWindows, AWindowIsOneEpochStampedBlockPerInstrument) {
  load({on(100, 60), off(300, 60)});
  render(3, 0, 512);
  const auto sent = road_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, kQueue);
  EXPECT_EQ(sent[0].node, kNode);
  EXPECT_EQ(sent[0].block.generation(), 3u);
  EXPECT_EQ(sent[0].block.window_start(), 0u);
  EXPECT_EQ(sent[0].block.frame_count(), 512u);
  EXPECT_EQ(std::vector(sent[0].block.events().begin(), sent[0].block.events().end()),
            (std::vector{note_on_at(60, 100), note_off_at(60, 300)}));
  // What went out is not sent again.
  render(3, 512, 512);
  EXPECT_TRUE(road_.take().empty());
}

TEST_F(MidiWindows, LatencyAndTheLoopEndShapeTheWindow) {
  latency_ = daw::scheduler::DelayCompensationTable({{kNode, 50}});
  load({on(100, 60), off(300, 60)});
  render(1, 0, 512, true, 200);
  auto sent = road_.take();
  ASSERT_EQ(sent.size(), 1u);
  // Earlier by the latency; the note-off after the loop end waits for after the wrap.
  EXPECT_EQ(std::vector(sent[0].block.events().begin(), sent[0].block.events().end()),
            std::vector{note_on_at(60, 50)});
}

TEST_F(MidiWindows, AnImmediateNoteGetsOneFrameEvenWithoutABuffer) {
  const std::vector<ImmediateInstrumentEvent> events{
      immediate_event_of(InstrumentNote{kNode, false, 61, 90}),
      immediate_event_of(InstrumentLiveEvent{4, InstrumentLiveEvent::kController, 0x4007})};
  submit_immediate_instrument_events(road_.submitter, 7, events, 1000, 0);
  const auto sent = road_.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].kind, kMerge);
  EXPECT_EQ(sent[0].node, kNode);
  EXPECT_EQ(sent[0].block.window_start(), 1000u);
  EXPECT_EQ(sent[0].block.frame_count(), 1u);
  EXPECT_EQ(sent[0].block.generation(), 7u);
  EXPECT_GE(sent[0].block.capacity(), 128u);
  EXPECT_EQ(std::vector(sent[0].block.events().begin(), sent[0].block.events().end()),
            (std::vector{MidiEvent{MidiMessage::note_on(0, 61, 90), 0}}));
  EXPECT_EQ(sent[1].node, 4u);
  EXPECT_EQ(sent[1].block.events()[0].message,
            (MidiMessage{daw::midi::MidiMessageKind::ControlChange, 0, 7, 0x40}));
}

TEST_F(MidiWindows, AllNotesOffReplacesEveryInstrumentsBlockInOneCommand) {
  bindings_ = {{"i", kNode}, {"j", 10}, {"k", 11}, {"l", 12}, {"m", 13}};  // more than the list
  ASSERT_FALSE(
      road_.submitter.submit(all_notes_off_blocks(scheduler_, bindings_, out_, 6, 480, 256)));
  const auto sent = road_.take();
  ASSERT_EQ(sent.size(), 5u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].record, 0u);
    EXPECT_EQ(sent[i].kind, kReplace);
    EXPECT_EQ(sent[i].node, bindings_[i].runtime_id);
    EXPECT_EQ(sent[i].block.generation(), 6u);
    EXPECT_EQ(sent[i].block.window_start(), 480u);
    EXPECT_EQ(sent[i].block.size(), daw::scheduler::kAllNotesOffEventCount);
  }
}

TEST_F(MidiWindows, AnInstallReleasesTheNotesTheNewScheduleDoesNotHold) {
  load({on(100, 60), off(900, 60), on(120, 64), off(900, 64)});
  render(1, 0, 512);
  road_.take();
  // The new schedule still holds 64 at 600.
  const std::vector<ScheduledEvent> next{on(120, 64), off(900, 64)};
  PendingInstrumentBlocks blocks = release_instrument_notes(scheduler_, bindings_, next, 2, 600);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].node, kNode);
  EXPECT_EQ(blocks[0].block.window_start(), 600u);
  EXPECT_EQ(blocks[0].block.frame_count(), 1u);
  EXPECT_EQ(blocks[0].block.generation(), 2u);
  EXPECT_EQ(std::vector(blocks[0].block.events().begin(), blocks[0].block.events().end()),
            std::vector{note_off_at(60, 0)});
  // Released once.
  EXPECT_TRUE(release_instrument_notes(scheduler_, bindings_, next, 2, 600).empty());
  ASSERT_FALSE(road_.submitter.submit(replacing_blocks(std::move(blocks))));
  const auto sent = road_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, kReplace);
}

TEST_F(MidiWindows, ALoopWrapEndsHeldNotesBeforeTheLoopStartsAgain) {
  testing::EngineFixture fixture;
  EngineThreadState& state = fixture.engine;
  state.instruments = bindings_;
  InstrumentScheduler& scheduler = state.session.playback().scheduler;
  // 60 is held when the loop [400, 500) wraps: it neither sounds at 400 nor starts again.
  // 62 starts inside the loop; 64 sounds at the loop start and so keeps sounding.
  scheduler.load_schedule(
      std::vector{on(100, 60), off(300, 60), on(50, 64), off(2000, 64), on(450, 62), off(480, 62)},
      0.0, daw::TempoMap::constant(120.0), 48000);
  MidiEventBlock window;
  ASSERT_TRUE(scheduler.render_instrument("i", 0, 200, 0, 1, false, 0, window));
  EXPECT_EQ(reconcile_instrument_notes(scheduler, bindings_, 1, 400, 500).size(), 1u);

  state.session.raise_project_revision();  // epoch 1
  render_wrap_blocks(state, SampleWindow{400, 500});
  ASSERT_EQ(state.pending_instrument_blocks.size(), 1u);
  const PendingInstrumentBlock& block = state.pending_instrument_blocks[0];
  EXPECT_EQ(block.node, kNode);
  EXPECT_EQ(block.block.window_start(), 400u);
  EXPECT_EQ(block.block.generation(), 1u);
  // The note-off first; then the seek's re-sent 64 and the window's 62 (its note-off at 480).
  EXPECT_EQ(std::vector(block.block.events().begin(), block.block.events().end()),
            (std::vector{note_off_at(60, 0), note_on_at(64, 0), note_on_at(62, 50),
                         note_off_at(62, 80)}));
}

}  // namespace
}  // namespace korvanel::runtime

namespace korvanel::runtime {
namespace {

// A window of 1000 frames against the loop [2000, 5000): how much goes before the loop end,
// and what of the next pass follows behind it.
TEST(LoopedWindows, AWindowStopsAtTheLoopEndAndGoesOnFromTheLoopStart) {
  const SampleWindow loop{2000, 5000};
  struct Case {
    SampleWindow window;
    std::optional<SampleWindow> loop;
    bool past_loop_end;
    LoopedWindow expected;
  };
  const std::vector<Case> cases = {
      // No loop, or a window after its end: the window as it is.
      {{4500, 5500}, std::nullopt, false, {{4500, 5500}, std::nullopt}},
      {{5000, 6000}, loop, false, {{5000, 6000}, std::nullopt}},
      // Before the loop end: the window as it is.
      {{3000, 4000}, loop, false, {{3000, 4000}, std::nullopt}},
      {{4000, 5000}, loop, false, {{4000, 5000}, std::nullopt}},
      // Over it: up to it, then the next pass, 700 frames in, going back.
      {{4300, 5300}, loop, false, {{4300, 5000}, NextLoopPass{2000, 2300, 700, true}}},
      // The player went on already: only the next pass is left, without going back again.
      {{4600, 5600}, loop, true, {{4600, 4600}, NextLoopPass{2000, 2600, 400, false}}},
      {{3000, 4000}, loop, true, {{3000, 3000}, std::nullopt}},
      // A loop shorter than the window: one wrap, one whole pass at most.
      {{4900, 9000}, loop, false, {{4900, 5000}, NextLoopPass{2000, 5000, 100, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_looped_window(c.window, c.loop, c.past_loop_end), c.expected)
        << c.window.start << ".." << c.window.end << (c.past_loop_end ? " past" : "");
  }
}

}  // namespace
}  // namespace korvanel::runtime

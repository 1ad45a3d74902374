/*
 * Drives audio_thread_process through the test Rig. A command, or a prepared AudioThreadCommand
 * with a plan attached, is sent into the rig's command ring; rig.process renders one callback of
 * the given frames and applies what waits; drain_tags then returns the tags of what the callback
 * handed back, in drained order. The rows check each command kind's effect on the mixer or
 * transport, and check its hand-back against hand_back_worst_case, which is taken before the send
 * moves the record. Further tests cover the transport position across callbacks, automation
 * frames, the command budget against the reclaim backlog, allocation-free callbacks with a full
 * reclaim ring, and AudioRenderEntry with buffers it cannot render into.
 */
#include "korvanel/runtime/audio_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "daw/audio_graph/render_graph.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"

namespace korvanel::runtime {
namespace {

using testing::ConstantSource;
using testing::Rig;
using T = ReclaimItem::Tag;

// The node every row starts with, holding a source and a complete strip. Rows use 404 as a node
// that was never created.
constexpr NodeId kNode = 5;

// Builds a render plan from the mixer's current configuration, so a test can attach it to a
// command record and the callback installs it together with the command.
std::unique_ptr<daw::audio_graph::RenderPlan> plan_of(const daw::mixer::Mixer& mixer) {
  return std::make_unique<daw::audio_graph::RenderPlan>(
      daw::audio_graph::RenderPlan::build(from_mixer_config(mixer)));
}

// kind() is the position of the command's payload among the alternatives, so these checks pin that
// order: moving one alternative shifts every index after it. An empty AudioCommand reports
// kEmptyKind instead.
TEST(AudioCommand, KindIsTheAlternativeIndex) {
  EXPECT_EQ(AudioCommand(cmd::Batch{}).kind(), 0);
  EXPECT_EQ(AudioCommand(cmd::SetVolume{}).kind(), 27);
  EXPECT_EQ(AudioCommand(cmd::SwapGraphSnapshot{}).kind(), 54);
  EXPECT_EQ(AudioCommand(cmd::RegisterClipNode{}).kind(), 55);
  EXPECT_EQ(AudioCommand(cmd::QueueMidiBlocks{}).kind(), 56);
  EXPECT_EQ(AudioCommand(cmd::QueueAutomation{}).kind(), 57);
  EXPECT_EQ(AudioCommand().kind(), AudioCommand::kEmptyKind);
}

// Each row: a command applied to a mixer that has node 5 with a source, what comes back, and
// what the mixer or transport shows afterwards.
struct Row {
  const char* name;
  std::function<AudioCommand()> make;
  // The tags expected from drain_tags, in order; an empty list means the command hands nothing
  // back.
  std::vector<std::size_t> reclaimed;
  std::function<void(Rig&)> check;
};

TEST(AudioThreadProcess, EachKindActsAndHandsBackWhatItDisplaced) {
  auto key = [](const char* text) { return daw::mixer::make_shared_text(text); };
  // Worked values in the rows: -6 dB gives 10^(-6/20) ≈ 0.501, and +3 dB gives 10^(3/20) ≈ 1.413.
  // PlayFrom{1000} followed by one 64-frame callback leaves the position at 1000 + 64 = 1064. The
  // ByKey rows name t1, a key that no node in this rig carries, and each hands back one kLeftover.
  const std::vector<Row> rows = {
      {"Batch", [] { cmd::Batch b; b.list.emplace_back(cmd::SetVolume{-6.0f, 0, kNode}); return AudioCommand(std::move(b)); },
       {T::kCommandList}, [](Rig& r) { EXPECT_NEAR(r.state->mixer.strip(kNode)->volume, 0.501f, 1e-3f); }},
      {"PlayFrom", [] { return AudioCommand(cmd::PlayFrom{1000}); }, {},
       [](Rig& r) { EXPECT_EQ(r.transport->state(), PlayState::kPlaying); EXPECT_EQ(r.transport->position.load(), 1064u); }},
      {"Pause", [] { return AudioCommand(cmd::Pause{}); }, {},
       [](Rig& r) { EXPECT_EQ(r.transport->state(), PlayState::kPaused); }},
      {"Stop", [] { return AudioCommand(cmd::Stop{}); }, {},
       [](Rig& r) { EXPECT_EQ(r.transport->state(), PlayState::kStopped); }},
      {"Seek", [] { return AudioCommand(cmd::Seek{77}); }, {},
       [](Rig& r) { EXPECT_EQ(r.transport->position.load(), 77u); }},
      {"SetMasterGain", [] { return AudioCommand(cmd::SetMasterGain{0.5f}); }, {},
       [](Rig& r) { EXPECT_FLOAT_EQ(r.state->mixer.master_strip().volume, 0.5f); }},
      {"InsertSource displaces", [] { return AudioCommand(cmd::InsertSource{kNode, std::make_unique<ConstantSource>(), {}}); },
       {T::kBoxedObject}, [](Rig& r) { EXPECT_TRUE(r.state->mixer.has_source(kNode)); }},
      {"InsertClipSource new node", [] { return AudioCommand(cmd::InsertClipSource{9, std::make_unique<ConstantSource>(), daw::mixer::NodeParts::complete()}); },
       {T::kLeftover}, [](Rig& r) { EXPECT_TRUE(r.state->mixer.has_source(9)); }},
      // The player's part it did not need (an input buffer) comes back.
      {"RegisterClipNode new node", [] { return AudioCommand(testing::clip_registration(9, "t1")); },
       {T::kLeftover}, [](Rig& r) {
         const daw::mixer::Mixer& m = r.state->mixer;
         EXPECT_TRUE(m.has_source(9));
         ASSERT_NE(m.key_of(9), nullptr);
         EXPECT_EQ(*m.key_of(9), "t1");
         EXPECT_NE(m.meter_of(9), nullptr);
         // The clip node takes the -6 dB volume from the registration, 10^(-6/20) ≈ 0.501, and
         // comes out muted.
         EXPECT_NEAR(m.strip(9)->volume, std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
         EXPECT_TRUE(m.strip(9)->muted);
         // The track's, not a copy on the clip.
         EXPECT_EQ(m.sends_of(9), nullptr);
         // live_sends finds the track's one send through the link, although node 9 holds no sends
         // of its own.
         EXPECT_EQ(m.live_sends(9).size(), 1u);
         // Both calls return the same strip object, so a change to track t1's strip reaches the
         // clip node as well.
         EXPECT_EQ(m.strip(9), m.strip(daw::audio_graph::track_input_node_id("t1")));
         EXPECT_TRUE(m.node_output(9).has_value());
       }},
      // The source it replaced, and the unused parts of a node that already had them.
      {"RegisterClipNode over node 5", [] { return AudioCommand(testing::clip_registration(kNode, "t1")); },
       {T::kLeftover, T::kLeftover, T::kBoxedObject}, [](Rig& r) { EXPECT_TRUE(r.state->mixer.strip(kNode)->muted); }},
      {"RemoveNode", [] { return AudioCommand(cmd::RemoveNode{kNode}); }, {T::kBoxedObject},
       [](Rig& r) { EXPECT_FALSE(r.state->mixer.has_source(kNode)); }},
      {"DetachNode", [] { return AudioCommand(cmd::DetachNode{kNode}); }, {T::kDetachedNode},
       [](Rig& r) { EXPECT_FALSE(r.state->mixer.has_source(kNode)); }},
      {"DetachNode missing", [] { return AudioCommand(cmd::DetachNode{404}); }, {}, [](Rig&) {}},
      {"UpdateSourceWindow not a clip", [] { return AudioCommand(cmd::UpdateSourceWindow{kNode, daw::audio_graph::ClipGainShape{}}); },
       {T::kClipEnvelope}, [](Rig&) {}},
      {"ConfigureMetronome", [] { return AudioCommand(cmd::ConfigureMetronome{std::make_unique<ConstantSource>(), daw::mixer::NodeParts::complete()}); },
       {T::kLeftover}, [](Rig& r) { EXPECT_TRUE(r.state->mixer.has_source(0)); }},
      {"SetSampleRate", [] { return AudioCommand(cmd::SetSampleRate{44100, std::make_unique<ConstantSource>(), daw::mixer::NodeParts::complete()}); },
       {T::kLeftover}, [](Rig& r) { EXPECT_EQ(r.transport->sample_rate.load(), 44100u); EXPECT_TRUE(r.state->mixer.has_source(0)); }},
      {"QueueMidiBlock not an instrument", [] { return AudioCommand(cmd::QueueMidiBlock{kNode, std::make_unique<daw::midi::MidiEventBlock>()}); },
       {T::kMidiBlock}, [](Rig&) {}},
      {"ReplaceMidiBlock missing", [] { return AudioCommand(cmd::ReplaceMidiBlock{404, std::make_unique<daw::midi::MidiEventBlock>()}); },
       {T::kMidiBlock}, [](Rig&) {}},
      // The list comes back whole, carrying its blocks.
      {"QueueMidiBlocks not instruments", [] { cmd::QueueMidiBlocks b; b.blocks.push_back({kNode, std::make_unique<daw::midi::MidiEventBlock>(), nullptr}); b.blocks.push_back({404, std::make_unique<daw::midi::MidiEventBlock>(), nullptr}); return AudioCommand(std::move(b)); },
       {T::kMidiBlockList}, [](Rig&) {}},
      // The list comes back whole; a change for now lands in the block that takes it.
      {"QueueAutomation", [] { cmd::QueueAutomation a; cmd::AutomationChange v; v.node = kNode; v.value = -6.0f; a.changes.push_back(v); return AudioCommand(std::move(a)); },
       {T::kAutomationList}, [](Rig& r) { EXPECT_NEAR(r.state->mixer.strip(kNode)->volume, 0.501187f, 1e-5f); }},
      {"MergeMidiBlock missing", [] { return AudioCommand(cmd::MergeMidiBlock{404, std::make_unique<daw::midi::MidiEventBlock>()}); },
       {T::kMidiBlock}, [](Rig&) {}},
      {"SetMidiBlockEpoch", [] { return AudioCommand(cmd::SetMidiBlockEpoch{3}); }, {},
       [](Rig& r) { EXPECT_EQ(r.state->midi_epoch_floor, 3u); }},
      {"SetProcessTimeline", [] { return AudioCommand(cmd::SetProcessTimeline{nullptr}); }, {}, [](Rig&) {}},
      {"InsertPlugin without a chain", [] { return AudioCommand(cmd::InsertPlugin{0, 2, 404, {}}); }, {}, [](Rig&) {}},
      {"ReorderPlugins", [] { return AudioCommand(cmd::ReorderPlugins{2, kNode, {0}}); }, {T::kByteList}, [](Rig&) {}},
      {"SetVolume", [] { return AudioCommand(cmd::SetVolume{-6.0f, 0, kNode}); }, {},
       [](Rig& r) { EXPECT_NEAR(r.state->mixer.strip(kNode)->volume, 0.501f, 0.001f); }},
      {"SetPan", [] { return AudioCommand(cmd::SetPan{0.5f, 0, kNode}); }, {},
       [](Rig& r) { EXPECT_FLOAT_EQ(r.state->mixer.strip(kNode)->pan, 0.5f); }},
      {"SetGainTrim", [] { return AudioCommand(cmd::SetGainTrim{3.0f, 0, kNode}); }, {},
       [](Rig& r) { EXPECT_NEAR(r.state->mixer.strip(kNode)->trim, 1.413f, 0.001f); }},
      {"SetVolumeByKey", [key] { return AudioCommand(cmd::SetVolumeByKey{-3.0f, 0, key("t1")}); }, {T::kLeftover}, [](Rig&) {}},
      {"SetPanByKey", [key] { return AudioCommand(cmd::SetPanByKey{0.1f, 0, key("t1")}); }, {T::kLeftover}, [](Rig&) {}},
      {"SetGainTrimByKey", [key] { return AudioCommand(cmd::SetGainTrimByKey{1.0f, 0, key("t1")}); }, {T::kLeftover}, [](Rig&) {}},
      {"SetMuteByKey", [key] { return AudioCommand(cmd::SetMuteByKey{true, key("t1")}); }, {T::kLeftover}, [](Rig&) {}},
      {"SetSoloByKey", [key] { return AudioCommand(cmd::SetSoloByKey{true, key("t1")}); }, {T::kLeftover}, [](Rig&) {}},
      {"SetMute", [] { return AudioCommand(cmd::SetMute{true, kNode}); }, {},
       [](Rig& r) { EXPECT_TRUE(r.state->mixer.strip(kNode)->muted); }},
      {"SetSolo", [] { return AudioCommand(cmd::SetSolo{true, kNode}); }, {},
       [](Rig& r) { EXPECT_TRUE(r.state->mixer.any_solo()); }},
      {"SetSendTrim", [] { return AudioCommand(cmd::SetSendTrim{1, 0.5f, kNode}); }, {}, [](Rig&) {}},
      {"SetSendLevel", [] { return AudioCommand(cmd::SetSendLevel{1, 0.5f, kNode}); }, {}, [](Rig&) {}},
      {"SetNodeOutput", [] { return AudioCommand(cmd::SetNodeOutput{1, 2, kNode}); }, {},
       [](Rig& r) { EXPECT_TRUE(r.state->mixer.node_output(kNode).has_value()); }},
      {"SetBusRoute", [] { return AudioCommand(cmd::SetBusRoute{2, true, 3}); }, {},
       [](Rig& r) { EXPECT_TRUE(r.state->mixer.bus_route(2).enabled); }},
      {"SetNodeMeter", [] { return AudioCommand(cmd::SetNodeMeter{kNode, std::make_shared<daw::mixer::MeterCell>()}); }, {},
       [](Rig& r) { EXPECT_NE(r.state->mixer.meter_of(kNode), nullptr); }},
      {"AddTrackTap", [] { return AudioCommand(cmd::AddTrackTap{kNode}); }, {}, [](Rig&) {}},
      {"AddReturnTap", [] { return AudioCommand(cmd::AddReturnTap{1}); }, {}, [](Rig&) {}},
      {"PruneTaps", [] { return AudioCommand(cmd::PruneTaps{}); }, {}, [](Rig&) {}},
      {"RemoveTap missing", [] { return AudioCommand(cmd::RemoveTap{8}); }, {}, [](Rig&) {}},
      {"SwapGraphSnapshot", [] { return AudioCommand(cmd::SwapGraphSnapshot{std::make_unique<daw::mixer::MixerGraphTables>()}); },
       {T::kGraphTables}, [](Rig& r) { EXPECT_FALSE(r.state->mixer.graph_tables().master_output); }},
      {"SwapMixer", [] { return AudioCommand(cmd::SwapMixer{std::make_unique<MixerState>(testing::routed_mixer())}); },
       {T::kMixerState}, [](Rig& r) { EXPECT_FALSE(r.state->mixer.has_source(kNode)); }},
  };
  // Each row gets a fresh rig at 48000 with node 5 and a source, so every row starts from the same
  // mixer.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(),
                                         daw::mixer::NodeParts::complete());
    rig.transport->sample_rate = 48000;
    AudioThreadCommand record;
    record.command = row.make();
    // Measured before the send moves the record; the row's hand-back must stay within it.
    const std::size_t worst = hand_back_worst_case(record);
    rig.send(std::move(record));
    // One 64-frame callback applies the command.
    rig.process(64);
    row.check(rig);
    EXPECT_EQ(rig.drain_tags(), row.reclaimed);
    EXPECT_LE(row.reclaimed.size(), worst) << "within the kind's worst case";
  }
}

TEST(AudioThreadProcess, AttachedPlanAndLayoutAreInstalledAfterTheCommand) {
  Rig rig;
  (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(),
                                       daw::mixer::NodeParts::complete());
  AudioThreadCommand record;
  cmd::Batch batch;
  batch.list.emplace_back(cmd::SetVolume{-6.0f, 0, kNode});
  record.command = AudioCommand(std::move(batch));
  // The plan travels with the command, and the callback installs it after the command has run. The
  // displaced plan and the batch's emptied list both come back.
  record.plan = plan_of(rig.state->mixer);
  rig.send(std::move(record));
  rig.process(64);
  // The backlog flushes last item first.
  EXPECT_EQ(rig.drain_tags(), (std::vector<std::size_t>{T::kRenderPlan, T::kCommandList}));
}

TEST(AudioThreadProcess, SourcesAreFreedOffTheAudioThread) {
  Rig rig;
  auto source = std::make_unique<ConstantSource>();
  auto probe = source->probe();
  (void)rig.state->mixer.insert_source(kNode, std::move(source), daw::mixer::NodeParts::complete());
  rig.send(AudioCommand(cmd::RemoveNode{kNode}));
  rig.process(64);
  // After the callback the removed source has only been handed back, not destroyed.
  EXPECT_FALSE(probe->destroyed);
  // Draining on another thread destroys the source there, so the destroying thread differs from
  // the test's thread.
  std::thread([&] { rig.drain_tags(); }).join();
  EXPECT_TRUE(probe->destroyed);
  EXPECT_NE(probe->destroyed_on, std::this_thread::get_id());
}

TEST(AudioThreadProcess, PlaysTheMasterAndAdvancesOnlyWhilePlaying) {
  Rig rig;
  (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(0.25f),
                                       daw::mixer::NodeParts::complete());
  rig.state->mixer.prepare_render_plan();
  // While stopped, the master still sounds the source at 0.25, but the position stays at 0.
  auto stopped = rig.process(128);
  EXPECT_FLOAT_EQ(stopped[100], 0.25f);
  EXPECT_EQ(rig.transport->position.load(), 0u);
  // PlayFrom{48} followed by 128 frames moves the position to 48 + 128 = 176.
  rig.send(AudioCommand(cmd::PlayFrom{48}));
  rig.process(128);
  EXPECT_EQ(rig.transport->position.load(), 176u);
}

TEST(AudioThreadProcess, ALongPeriodRendersAsConsecutiveBlocks) {
  Rig rig;
  (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(0.5f),
                                       daw::mixer::NodeParts::complete());
  rig.state->mixer.prepare_render_plan();
  rig.send(AudioCommand(cmd::PlayFrom{0}));
  // 5000 frames come back as 10000 samples. Every 997th sample and the last one are checked, and
  // the position reaches exactly 5000, so no frame is skipped or repeated between the consecutive
  // blocks.
  auto out = rig.process(5000);
  for (std::size_t i = 0; i < out.size(); i += 997) ASSERT_FLOAT_EQ(out[i], 0.5f) << i;
  EXPECT_FLOAT_EQ(out.back(), 0.5f);
  EXPECT_EQ(rig.transport->position.load(), 5000u);
}

// The engine counts a window's automation from the block its clock reading named. When a
// callback ran between that reading and the command, the change still sounds at its frame,
// not a period late; a frame already past sounds at once.
TEST(AudioThreadProcess, AWindowsChangeKeepsItsFrameWhenACallbackRanBeforeItArrived) {
  struct Case {
    // The position the change's offset is counted from, which is either a frame or one of the
    // markers below.
    std::uint64_t counted_from;
    std::uint32_t offset;
    std::size_t first_changed;  // in the 512 frames rendered from position 256
  };
  // After PlayFrom{0} and a 256-frame callback, the checked callback renders frames 256 to 767, so
  // a change landing at counted_from + offset shows at that frame minus 256. Worked through: 256 +
  // 300 = 556 gives index 300; 0 + 300 gives index 44; 0 + 100 is already past, giving index 0;
  // 384 + 100 = 484 gives index 228. kFromNextBlock counts from 256, the start of the block that
  // takes it. The value 512 means the change never showed.
  const Case cases[] = {
      {cmd::kFromNextBlock, 300, 300},    // counted from the block that takes it
      {256, 300, 300},                    // no callback in between
      {0, 300, 44},                       // one 256-frame callback in between
      {0, 100, 0},                        // its frame went by in that callback
      {384, 100, 228},                    // counted from a block still to come: it waits for it
      {jump_loop_base(1) + 256, 0, 512},  // another jump's: its stretch ended, it never lands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "counted from " << c.counted_from << ", offset "
                                    << c.offset);
    Rig rig;
    (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(0.5f),
                                         daw::mixer::NodeParts::complete());
    rig.state->mixer.prepare_render_plan();
    rig.send(AudioCommand(cmd::PlayFrom{0}));
    rig.process(256);
    // Sets node 5 to -6 dB, with the case's offset and the point it was counted from.
    rig.send(AudioCommand(cmd::SetVolume{-6.0f, c.offset, kNode, c.counted_from}));
    const std::vector<float> out = rig.process(512);
    std::size_t first_changed = 512;
    for (std::size_t frame = 0; frame < 512; ++frame) {
      // Reads the first channel of each frame; a move away from 0.5 by more than 1e-6 marks the
      // first changed frame.
      if (std::abs(out[2 * frame] - 0.5f) > 1e-6f) {
        first_changed = frame;
        break;
      }
    }
    EXPECT_EQ(first_changed, c.first_changed);
  }
}

// The engine stores a seek's position early, once the ring took the seek, while a callback may
// be rendering: the block's end must not move that position on (nor a loop wrap overwrite it),
// or the engine reads the old place for a turn. A source stands in for the engine's store.
class PositionStoringSource final : public daw::MixerSource {
 public:
  // Keeps the transport record it shares with the rig, and the position to write into it.
  PositionStoringSource(std::shared_ptr<TransportRecord> record, std::uint64_t position)
      : record_(std::move(record)), position_(position) {}
  void render_at(std::uint64_t, std::uint32_t, std::span<float>) override {
    // Only the first render stores, so the position is written once, while that first block is
    // still rendering.
    if (stored_) return;
    stored_ = true;
    record_->position.store(position_);
  }
  std::string_view name() const override { return "storing"; }

 private:
  std::shared_ptr<TransportRecord> record_;
  std::uint64_t position_;
  bool stored_ = false;
};

TEST(AudioThreadProcess, APositionStoredWhileABlockRendersStands) {
  for (const bool wrapping : {false, true}) {
    SCOPED_TRACE(wrapping ? "the block wraps the loop" : "a plain block");
    Rig rig;
    (void)rig.state->mixer.insert_source(
        kNode, std::make_unique<PositionStoringSource>(rig.transport, 90000),
        daw::mixer::NodeParts::complete());
    rig.state->mixer.prepare_render_plan();
    if (wrapping) {
      // A loop of 0.25 beat (6000 frames at 120 bpm) that the block's 256 frames cross.
      auto timeline = daw::ProcessTimeline::create(1, daw::TempoMap::constant(120.0),
                                                   daw::TimeSignatureMap::constant(4, 4),
                                                   daw::CycleRange{0.0, 0.25, true});
      ASSERT_TRUE(timeline);
      rig.send(AudioCommand(
          cmd::SetProcessTimeline{std::make_unique<daw::ProcessTimeline>(std::move(*timeline))}));
    }
    // In the plain case play starts at 100, and the block alone would end the position at 356. In
    // the wrapping case play starts at 5900, so the 256 frames cross the loop end at 6000. Either
    // way the position must read 90000 afterwards, the value stored during the block.
    rig.send(AudioCommand(cmd::PlayFrom{wrapping ? 5900u : 100u}));
    rig.process(256);
    EXPECT_EQ(rig.transport->position.load(), 90000u);
  }
}

TEST(AudioThreadProcess, TheSilentStateZeroesAndStandsStill) {
  Rig rig;
  (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(),
                                       daw::mixer::NodeParts::complete());
  rig.state->mixer.prepare_render_plan();
  // PlayFrom{10} followed by 32 frames leaves the position at 42.
  rig.send(AudioCommand(cmd::PlayFrom{10}));
  rig.process(32);
  // Set directly on the transport, not through a command.
  rig.transport->set_state(PlayState::kSilent);
  auto out = rig.process(32);
  // 32 frames give 64 samples, all zero; the position stays at 42 and was_playing is cleared.
  EXPECT_EQ(out, std::vector<float>(64, 0.0f));
  EXPECT_EQ(rig.transport->position.load(), 42u);
  EXPECT_FALSE(rig.state->was_playing);
}

TEST(AudioThreadProcess, TheBudgetFollowsTheFreeBacklog) {
  Rig rig;
  // 64 commands are queued before the backlog is filled.
  for (int i = 0; i < 64; ++i) rig.send(AudioCommand(cmd::SetVolume{-1.0f, 0, kNode}));
  // A backlog with 200 items leaves room for 14 commands: (256 - 200) / 4.
  for (int i = 0; i < 200; ++i) {
    // Items holding null MIDI block pointers, used only to take up backlog room.
    rig.state->backlog.append(ReclaimItem{ReclaimItem::Payload(daw::engine::MidiBlockPtr())});
  }
  // The first flush moves them all into the ring (256 slots): the whole budget of 64 runs.
  rig.process(16);
  EXPECT_EQ(rig.commands.capacity(), 64u);
  // All 200 backlog items come out of the drain, so the flush passed every one of them on.
  EXPECT_EQ(rig.drain_tags().size(), 200u);
}

// Node 9 with everything a node can hold in the mix: a source, a meter, a key link with its
// index entry, sends (its own, given before it joined the track), a route, an input and a
// delay line.
void equip_node(daw::mixer::Mixer& mixer) {
  using namespace daw::mixer;
  (void)mixer.insert_source(9, std::make_unique<ConstantSource>(), NodeParts::complete());
  (void)mixer.set_meter(9, std::make_shared<MeterCell>());
  (void)mixer.set_track_sends(9, SendList{SendEntry{0.5f, 1.0f, 1, true}});
  (void)mixer.link_node_key(make_shared_text("t9"), 9);
  (void)mixer.set_node_route(9, NodeRecord{2, make_shared_text("out")}, SourceChange::keep());
  (void)mixer.set_node_input(9, NodeRecord{1, make_shared_text("in")});
  // Gives node 9 its delay line, one more part for a removal to hand back.
  mixer.ensure_node_delay_lines();
}

// The kinds whose worst case is largest reach it exactly.
TEST(AudioThreadProcess, TheLargestKindsHandBackTheirWorstCase) {
  using daw::mixer::SourceChange;
  // Each kind runs against node 9 equipped with every part, so it displaces as much as it can.
  const std::vector<std::pair<const char*, std::function<AudioCommand()>>> rows = {
      {"RemoveNode", [] { return AudioCommand(cmd::RemoveNode{9}); }},
      {"DetachNode", [] { return AudioCommand(cmd::DetachNode{9}); }},
      {"SetNodeRoute without a record",
       [] {
         return AudioCommand(cmd::SetNodeRoute{9, std::nullopt,
                                               SourceChange::set(std::make_unique<ConstantSource>()),
                                               daw::mixer::NodeParts::complete()});
       }},
  };
  for (const auto& [name, make] : rows) {
    SCOPED_TRACE(name);
    Rig rig;
    equip_node(rig.state->mixer);
    AudioThreadCommand record;
    record.command = make();
    const std::size_t worst = hand_back_worst_case(record);
    rig.send(std::move(record));
    rig.process(64);
    // The count handed back must equal the worst case exactly, not merely stay under it.
    EXPECT_EQ(rig.drain_tags().size(), worst);
  }
}

// A clip registered over a node that holds everything displaces the most it can, and still
// within the worst case the callback keeps room for.
TEST(AudioThreadProcess, AClipRegisteredOverAnEquippedNodeStaysWithinItsWorstCase) {
  Rig rig;
  equip_node(rig.state->mixer);
  (void)rig.state->mixer.set_meter(daw::audio_graph::track_input_node_id("t9"),
                                   std::make_shared<daw::mixer::MeterCell>());
  AudioThreadCommand record;
  record.command = AudioCommand(testing::clip_registration(9, "t9"));
  const std::size_t worst = hand_back_worst_case(record);
  // The registration's worst case is 10 items. Between 6 and those 10 come back.
  EXPECT_EQ(worst, 10u);
  rig.send(std::move(record));
  rig.process(64);
  const std::size_t handed_back = rig.drain_tags().size();
  EXPECT_GE(handed_back, 6u);
  EXPECT_LE(handed_back, worst);
}

// The reclaim ring is full and the backlog holds `backlog` items. Transport commands never
// wait for room; a command that may hand back more than the free room waits, with what
// stands behind it, and lands once the engine thread has drained the ring.
TEST(AudioThreadProcess, TransportCommandsLandWhileTheBacklogIsNearlyFull) {
  // A reclaim item holding an empty MIDI block pointer, used only to fill slots.
  const auto filler = [] { return ReclaimItem{ReclaimItem::Payload(daw::engine::MidiBlockPtr())}; };
  // Three backlog fill levels. With each one, whether the install fits depends on its worst case
  // against the backlog room left.
  for (const std::size_t backlog : {217u, 240u, 250u}) {
    SCOPED_TRACE(backlog);
    Rig rig;
    equip_node(rig.state->mixer);
    // Fills every reclaim ring slot; push yields an empty result on success.
    for (std::size_t i = 0; i < kReclaimRingSlots; ++i) ASSERT_FALSE(rig.state->reclaim.push(filler()));
    for (std::size_t i = 0; i < backlog; ++i) rig.state->backlog.append(filler());
    // The transport is playing so that the Stop command has a state to change.
    rig.transport->set_state(PlayState::kPlaying);

    rig.send(AudioCommand(cmd::Stop{}));
    rig.send(AudioCommand(cmd::Seek{42}));
    AudioThreadCommand install;  // takes node 9 out and installs a new plan with its lines
    install.command = AudioCommand(cmd::RemoveNode{9});
    install.plan = plan_of(rig.state->mixer);
    // The record carries two delay lines as well as the plan, and its worst case is taken with
    // them attached.
    install.delay_lines.resize(2);
    const std::size_t install_room = hand_back_worst_case(install);
    rig.send(std::move(install));
    rig.send(AudioCommand(cmd::SetVolume{-6.0f, 0, kNode}));
    // The install fits only when its worst case is no more than the room left, kCapacity minus
    // backlog.
    const bool install_fits = install_room <= ReclaimBacklog::kCapacity - backlog;

    std::vector<float> buffer(128, 0.0f);
    {
      korvanel::testing::RealtimeGuard guard;
      // Marks this thread as the audio thread for a direct call that bypasses rig.process.
      const daw::AudioThreadScope audio_role;
      // 48000 Hz and 64 frames into a 128-sample buffer.
      audio_thread_process(*rig.state, 48000, 64, buffer);
      // The callback neither allocates nor frees, even with the ring full and the backlog near its
      // limit.
      EXPECT_EQ(guard.allocations(), 0u);
      EXPECT_EQ(guard.deallocations(), 0u);
    }
    // Stop and Seek land whatever the backlog holds, leaving the transport stopped at 42.
    EXPECT_EQ(rig.transport->state(), PlayState::kStopped);
    EXPECT_EQ(rig.transport->position.load(), 42u);
    // Node 9 is gone after this callback exactly when the install fit.
    EXPECT_EQ(!rig.state->mixer.has_source(9), install_fits);
    EXPECT_LE(rig.state->backlog.length(), ReclaimBacklog::kCapacity);

    // Nothing handed back is lost: the engine thread drains, and the waiting install lands.
    std::size_t handed_back = rig.drain_tags().size();
    rig.process(64);
    handed_back += rig.drain_tags().size();
    rig.process(64);
    handed_back += rig.drain_tags().size();
    // By then the install has landed and the backlog is empty.
    EXPECT_FALSE(rig.state->mixer.has_source(9));
    EXPECT_EQ(rig.state->backlog.length(), 0u);
    EXPECT_EQ(handed_back, kReclaimRingSlots + backlog + install_room);
  }
}

TEST(AudioRenderEntry, UnreadableBuffersAreSilence) {
  // The rig only supplies the state, which is moved into the entry. The timing cell and the rate
  // are shared so the test can read and set them.
  auto rig = std::make_unique<Rig>();
  auto timing = std::make_shared<OutputTimingCell>();
  auto rate = std::make_shared<std::atomic<std::uint32_t>>(0);
  AudioRenderEntry entry(std::move(rig->state), timing, rate);
  std::vector<float> buffer(10, 3.0f);
  // The rate is still 0, so the whole buffer is zeroed and nothing renders.
  entry.render(buffer, 5, {});  // no rate yet
  EXPECT_EQ(buffer, std::vector<float>(10, 0.0f));
  rate->store(48000);
  struct Case { std::size_t length; std::size_t frames; };
  // With a rate set, none of these can be rendered: 0 frames, 3 frames that do not divide 10
  // samples evenly, and 11 frames, more than 10 samples. Each buffer comes back all zero.
  for (const Case c : {Case{10, 0}, Case{10, 3}, Case{10, 11}}) {
    std::vector<float> b(c.length, 3.0f);
    // The timing's first value, 5, is recorded as the callback time even though nothing renders.
    entry.render(b, c.frames, {std::uint64_t{5}, std::nullopt});
    EXPECT_EQ(b, std::vector<float>(c.length, 0.0f)) << c.frames;
  }
  EXPECT_EQ(timing->callback_time.load(), 5u);
  EXPECT_EQ(timing->worst_render_ns.load(), 0u) << "nothing was rendered";
  std::vector<float> stereo(128, 3.0f);
  // 64 frames in 128 samples do render, so a render time is recorded.
  entry.render(stereo, 64, {});
  EXPECT_GT(timing->worst_render_ns.load(), 0u);
}

}  // namespace
}  // namespace korvanel::runtime

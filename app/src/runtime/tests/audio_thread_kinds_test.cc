// The command kinds that address instrument nodes, plug-in slots, links, sends, routes,
// meters and taps, each through one callback; and what a refused command tears down.

#include <gtest/gtest.h>

#include <functional>

#include "daw/engine/plugin_instrument_node.h"
#include "daw/midi/midi_event_block.h"
#include "korvanel/runtime/audio_thread.h"
#include "runtime_test_support.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using korvanel::testing::FakePlugin;
using korvanel::testing::FakePluginProbe;
using testing::ConstantSource;
using testing::Rig;
using T = ReclaimItem::Tag;

constexpr NodeId kNode = 5;        // a plain source with a complete strip
constexpr NodeId kInstrument = 6;  // a listed instrument node with one MIDI processor

daw::mixer::SharedText key(const char* text) { return daw::mixer::make_shared_text(text); }

// Builds the instrument node the rows expect, with one MIDI processor already inserted. Rows
// therefore compare midi_processor_count against 1 when a command leaves the chain alone, 2 when
// it adds one, and 0 after the only one is removed.
std::unique_ptr<daw::engine::PluginInstrumentNode> make_instrument() {
  auto node = std::make_unique<daw::engine::PluginInstrumentNode>(
      std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.5f, 0, 64), 4096, "synth");
  (void)node->insert_midi_processor(std::make_unique<korvanel::testing::MidiTransposer>(2));
  return node;
}

// A fresh MIDI block tagged with the given generation. The epoch test compares that generation
// against the state's midi_epoch_floor.
daw::engine::MidiBlockPtr block(std::uint64_t epoch = 0) {
  auto b = std::make_unique<daw::midi::MidiEventBlock>();
  b->set_generation(epoch);
  return b;
}

// Dereferences the listing without a check; prepare has already asserted that it is non-null.
daw::engine::PluginInstrumentNode& instrument_of(Rig& rig) {
  return *rig.state->listed_instrument(kInstrument);
}

// Node 5 with a constant source; node 6 a listed instrument node keyed "t6".
void prepare(Rig& rig) {
  (void)rig.state->mixer.insert_source(kNode, std::make_unique<ConstantSource>(),
                                       daw::mixer::NodeParts::complete());
  // Set before the first process call, so the rig renders at 48000.
  rig.transport->sample_rate = 48000;
  rig.send(AudioCommand(
      cmd::InsertInstrumentNode{kInstrument, make_instrument(), key("t6"), daw::mixer::NodeParts::complete(), {}}));
  // One 64-frame callback applies the insert. Draining then empties the hand-back, so each row's
  // drain_tags sees only what its own command gave back.
  rig.process(64);
  rig.drain_tags();
  ASSERT_NE(rig.state->listed_instrument(kInstrument), nullptr);
}

// Each row holds how to build the command, the tags it must hand back in order, and a check on the
// state afterwards.
struct Row {
  const char* name;
  std::function<AudioCommand()> make;
  std::vector<std::size_t> reclaimed;
  std::function<void(Rig&)> check;
};

TEST(AudioThreadProcess, InstrumentPluginAndRoutingKindsActAndHandBackWhatTheyDisplaced) {
  // When a row's command does not match the node's MIDI chain (another slot count or reserve
  // count), midi_processor_count stays at 1. In that case InsertPlugin hands its unused plug-in
  // back as kPluginInstance.
  const std::vector<Row> rows = {
      {"InsertInstrumentNode again displaces the node",
       [] { return AudioCommand(cmd::InsertInstrumentNode{kInstrument, make_instrument(), nullptr, {}, {}}); },
       {T::kBoxedObject},
       [](Rig& r) { EXPECT_EQ(r.state->instrument_nodes, std::vector<NodeId>{kInstrument}); }},
      {"InsertPlugin into the MIDI processors",
       [] { return AudioCommand(cmd::InsertPlugin{1, 0, kInstrument, daw::engine::EffectSlotParts::make(std::make_unique<FakePlugin>())}); },
       // The chain keeps no failure counter for a MIDI processor: the unused one comes back.
       {T::kPluginInstance}, [](Rig& r) { EXPECT_EQ(instrument_of(r).midi_processor_count(), 2u); }},
      {"InsertPlugin with another slot count",
       [] { return AudioCommand(cmd::InsertPlugin{3, 0, kInstrument, daw::engine::EffectSlotParts::make(std::make_unique<FakePlugin>())}); },
       {T::kPluginInstance}, [](Rig& r) { EXPECT_EQ(instrument_of(r).midi_processor_count(), 1u); }},
      {"InsertPlugin into the instrument's effects",
       [] { return AudioCommand(cmd::InsertPlugin{0, 2, kInstrument, daw::engine::EffectSlotParts::make(std::make_unique<FakePlugin>())}); },
       {}, [](Rig& r) { EXPECT_EQ(instrument_of(r).effects().len(), 1u); }},
      {"InsertPlugin into a node's effects",
       [] { return AudioCommand(cmd::InsertPlugin{0, 2, kNode, daw::engine::EffectSlotParts::make(std::make_unique<FakePlugin>())}); },
       {}, [](Rig& r) { EXPECT_EQ(r.state->mixer.effect_processor_mut(kNode)->len(), 1u); }},
      {"ReserveMidiProcessorSlot",
       [] { return AudioCommand(cmd::ReserveMidiProcessorSlot{1, 0, kInstrument}); }, {},
       [](Rig& r) { EXPECT_EQ(instrument_of(r).midi_processor_count(), 2u); }},
      {"ReserveMidiProcessorSlot with another count",
       [] { return AudioCommand(cmd::ReserveMidiProcessorSlot{4, 0, kInstrument}); }, {},
       [](Rig& r) { EXPECT_EQ(instrument_of(r).midi_processor_count(), 1u); }},
      {"RemovePlugin of a MIDI processor",
       [] { return AudioCommand(cmd::RemovePlugin{1, 0, kInstrument}); }, {T::kPluginInstance},
       [](Rig& r) { EXPECT_EQ(instrument_of(r).midi_processor_count(), 0u); }},
      {"RemovePlugin of the instrument does nothing",
       [] { return AudioCommand(cmd::RemovePlugin{0, 0, kInstrument}); }, {},
       [](Rig& r) { EXPECT_NE(instrument_of(r).instrument_instance(), nullptr); }},
      {"QueueMidiBlock", [] { return AudioCommand(cmd::QueueMidiBlock{kInstrument, block()}); }, {},
       [](Rig&) {}},
      {"ReplaceMidiBlock", [] { return AudioCommand(cmd::ReplaceMidiBlock{kInstrument, block()}); }, {},
       [](Rig&) {}},
      {"MergeMidiBlock hands the emptied block back",
       [] { return AudioCommand(cmd::MergeMidiBlock{kInstrument, block()}); }, {T::kMidiBlock},
       [](Rig&) {}},
      {"SetPluginBypass of the instrument",
       [] { return AudioCommand(cmd::SetPluginBypass{true, 0, 0, kInstrument}); }, {},
       [](Rig& r) { EXPECT_TRUE(instrument_of(r).instrument_bypassed()); }},
      {"SetPluginBypass of a MIDI processor",
       [] { return AudioCommand(cmd::SetPluginBypass{true, 1, 0, kInstrument}); }, {}, [](Rig&) {}},
      {"SetPluginParameter of the instrument reaches it",
       [] { return AudioCommand(cmd::SetPluginParameter{0, 0, 7, 0.25f, 12, kInstrument}); }, {},
       [](Rig& r) {
         // The check runs only if the cast succeeds, so it needs the node's instrument to be a
         // FakePlugin reachable through instrument_instance().
         auto* instrument = dynamic_cast<FakePlugin*>(instrument_of(r).instrument_instance());
         ASSERT_NE(instrument, nullptr);
         const auto& probe = *instrument->probe();
         // Exactly one call, carrying parameter 7, value 0.25 and offset 12 as the command gave
         // them, shows that the parameter reached the instrument and not a MIDI processor.
         EXPECT_EQ(probe.parameter_calls.load(), 1u);
         EXPECT_EQ(probe.last_parameter, 7u);
         EXPECT_EQ(probe.last_value, 0.25f);
         EXPECT_EQ(probe.last_offset, 12u);
       }},
      {"SetPluginParameter of a MIDI processor",
       [] { return AudioCommand(cmd::SetPluginParameter{1, 0, 3, 0.5f, 0, kInstrument}); }, {},
       [](Rig&) {}},
      {"ReorderPlugins of the MIDI processors",
       [] { return AudioCommand(cmd::ReorderPlugins{0, kInstrument, {0}}); }, {T::kByteList},
       [](Rig&) {}},
      {"SetNodeInput of an instrument node",
       [] { return AudioCommand(cmd::SetNodeInput{kInstrument, daw::mixer::NodeRecord{1, nullptr}, std::make_unique<ConstantSource>()}); },
       {}, [](Rig& r) { EXPECT_NE(r.state->mixer.node_input(kInstrument), nullptr); }},
      {"SetNodeInput of a plain node hands the source back",
       [] { return AudioCommand(cmd::SetNodeInput{kNode, daw::mixer::NodeRecord{1, nullptr}, std::make_unique<ConstantSource>()}); },
       {T::kBoxedObject}, [](Rig&) {}},
      {"RemoveNode of an instrument node unlists it",
       [] { return AudioCommand(cmd::RemoveNode{kInstrument}); }, {T::kBoxedObject, T::kLeftover},
       [](Rig& r) { EXPECT_TRUE(r.state->instrument_nodes.empty()); }},
      {"SwapMixer takes the instrument list with the old mixer",
       [] { return AudioCommand(cmd::SwapMixer{std::make_unique<MixerState>(testing::routed_mixer())}); },
       {T::kMixerState}, [](Rig& r) { EXPECT_TRUE(r.state->instrument_nodes.empty()); }},
      {"AttachNode", [] { return AudioCommand(cmd::AttachNode{kNode, key("t6"), {}}); }, {},
       [](Rig& r) { ASSERT_NE(r.state->mixer.key_of(kNode), nullptr); }},
      {"RemoveLink", [] { return AudioCommand(cmd::RemoveLink{kInstrument}); }, {T::kLeftover},
       [](Rig& r) { EXPECT_EQ(r.state->mixer.key_of(kInstrument), nullptr); }},
      {"SetTrackSend", [] { return AudioCommand(cmd::SetTrackSend{daw::mixer::SendEntry{0.5f, 1.0f, 1, true}, kNode}); }, {},
       [](Rig& r) { ASSERT_NE(r.state->mixer.sends_of(kNode), nullptr); }},
      {"SetTrackSends", [] { cmd::SetTrackSends c; c.node = kNode; c.sends = daw::mixer::SendList{{0.5f, 1.0f, 2, false}}; return AudioCommand(std::move(c)); },
       {}, [](Rig& r) { ASSERT_NE(r.state->mixer.sends_of(kNode), nullptr); }},
      {"SetNodeRoute", [] { return AudioCommand(cmd::SetNodeRoute{kNode, daw::mixer::NodeRecord{1, nullptr}, daw::mixer::SourceChange::keep(), {}}); },
       {}, [](Rig& r) { EXPECT_NE(r.state->mixer.node_route(kNode), nullptr); }},
      {"RemoveNodeMeter", [] { return AudioCommand(cmd::RemoveNodeMeter{kNode}); }, {}, [](Rig&) {}},
      {"SetMasterMeter", [] { return AudioCommand(cmd::SetMasterMeter{std::make_shared<daw::mixer::MeterCell>()}); }, {},
       [](Rig& r) { EXPECT_TRUE(r.state->mixer.master_meter()); }},
      {"InsertTap", [] { auto [tx, rx] = daw::SampleRing::create(16); return AudioCommand(cmd::InsertTap{9, std::move(tx)}); }, {},
       [](Rig& r) { EXPECT_TRUE(r.state->mixer.has_tap(9)); }},
  };
  // Every row starts from a fresh rig prepared with nodes 5 and 6, so no row sees another row's
  // changes.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    prepare(rig);
    AudioThreadCommand record;
    record.command = row.make();
    // Taken before the send, because sending moves the record away; the actual hand-back must not
    // exceed it.
    const std::size_t worst = hand_back_worst_case(record);
    rig.send(std::move(record));
    // One 64-frame callback takes the command and applies it.
    rig.process(64);
    row.check(rig);
    // Order matters: the drained tags must match the row's list item for item.
    EXPECT_EQ(rig.drain_tags(), row.reclaimed);
    EXPECT_LE(row.reclaimed.size(), worst) << "within the kind's worst case";
  }
}

TEST(AudioThreadProcess, ANewerMidiEpochHandsBackParkedAndPendingBlocks) {
  Rig rig;
  prepare(rig);
  // A block of generation 1 is parked on the instrument before any epoch is set.
  rig.send(AudioCommand(cmd::QueueMidiBlock{kInstrument, block(1)}));
  rig.process(64);
  rig.drain_tags();
  rig.send(AudioCommand(cmd::SetMidiBlockEpoch{1}));  // not above the floor: the first raise
  rig.send(AudioCommand(cmd::QueueMidiBlock{kInstrument, block(2)}));
  // Raising the floor to 5 hands back blocks below it, whether parked or still pending. The test
  // asks only that some come back and that each one is a MIDI block.
  rig.send(AudioCommand(cmd::SetMidiBlockEpoch{5}));
  rig.process(64);
  // The floor takes the highest epoch applied in the callback.
  EXPECT_EQ(rig.state->midi_epoch_floor, 5u);
  const auto tags = rig.drain_tags();
  EXPECT_FALSE(tags.empty());
  for (const std::size_t tag : tags) EXPECT_EQ(tag, T::kMidiBlock);
  // A stale block goes straight back.
  rig.send(AudioCommand(cmd::QueueMidiBlock{kInstrument, block(3)}));
  // Generation 3 is below the floor of 5, so the block comes back alone in the same callback.
  rig.process(64);
  EXPECT_EQ(rig.drain_tags(), std::vector<std::size_t>{T::kMidiBlock});
  // The same epoch again changes nothing.
  rig.send(AudioCommand(cmd::SetMidiBlockEpoch{5}));
  rig.process(64);
  EXPECT_TRUE(rig.drain_tags().empty());
}

TEST(AudioThreadProcess, ThePastEighthInstrumentNodeIsListedThroughRoomBroughtAlong) {
  Rig rig;
  rig.transport->sample_rate = 48000;
  // Ten nodes, 100 to 109, are all sent before a single callback applies them.
  for (NodeId id = 100; id < 110; ++id) {
    cmd::InsertInstrumentNode insert{id, make_instrument(), nullptr, {}, {}};
    // The first seven inserts bring no spare room. Nodes 107, 108 and 109 each bring spare_ids
    // reserved for 32, and the list must still end up holding all ten.
    if (id >= 107) insert.spare_ids.reserve(32);
    rig.send(AudioCommand(std::move(insert)));
  }
  rig.process(64);
  EXPECT_EQ(rig.state->instrument_nodes.size(), 10u);
  EXPECT_GE(rig.state->instrument_nodes.capacity(), 10u);
}

TEST(AudioCommand, ARefusedCommandTearsItsPlugInsDownOnce) {
  // The probes outlive the plug-ins and count teardown calls and releases.
  auto instrument_plugin = std::make_unique<FakePlugin>();
  auto instrument_probe = instrument_plugin->probe();
  auto slot_plugin = std::make_unique<FakePlugin>();
  auto slot_probe = slot_plugin->probe();
  cmd::Batch batch;
  // A batch whose instrument node and effect slot each own a plug-in; neither part ever reaches a
  // mixer.
  batch.list.emplace_back(cmd::InsertInstrumentNode{
      7, std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument_plugin), 512, "s"),
      nullptr, {}, {}});
  batch.list.emplace_back(
      cmd::InsertPlugin{0, 2, 7, daw::engine::EffectSlotParts::make(std::move(slot_plugin))});
  AudioCommand command(std::move(batch));
  // discard tears down each plug-in inside the batch exactly once, including the one nested in the
  // instrument node.
  command.discard();
  EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u);
  EXPECT_EQ(slot_probe->destroy_calls.load(), 1u);
  // Replacing the command drops what is left of it. The teardown count stays at one, so dropping
  // after a discard does not tear down again, yet both plug-ins end up released.
  command = AudioCommand();
  EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(instrument_probe->released.load());
  EXPECT_TRUE(slot_probe->released.load());
}

// Sounds 1.0 while the transport plays and fades out when it stops.
class TransportSource final : public daw::MixerSource {
 public:
  // Adds 1.0 to each sample of the buffer it is handed instead of overwriting it.
  void render_at(std::uint64_t, std::uint32_t, std::span<float> out) override {
    for (float& sample : out) sample += 1.0f;
  }
  std::string_view name() const override { return "clip"; }
  // Marks the source as following the transport; the stop test below relies on that for the fade.
  bool follows_transport() const override { return true; }
};

TEST(AudioThreadProcess, AfterAStopTheFirstCallbackFadesAndTheNextIsQuiet) {
  Rig rig;
  (void)rig.state->mixer.insert_source(kNode, std::make_unique<TransportSource>(),
                                       daw::mixer::NodeParts::complete());
  // The render plan is prepared before the first callback renders.
  rig.state->mixer.prepare_render_plan();
  rig.send(AudioCommand(cmd::PlayFrom{0}));
  // 512 frames come back as 1024 samples, so sample 1000 is frame 500's first channel.
  auto playing = rig.process(512);
  EXPECT_FLOAT_EQ(playing[1000], 1.0f);
  rig.send(AudioCommand(cmd::Stop{}));
  auto stopping = rig.process(512);  // phase 1: the fade
  // The fading callback starts near full level: its first sample is still above 0.5.
  EXPECT_GT(stopping[0], 0.5f);
  // By frame 500 of that same callback the fade has reached silence.
  EXPECT_FLOAT_EQ(stopping[1000], 0.0f);
  auto stopped = rig.process(512);  // phase 2: not run
  EXPECT_EQ(stopped, std::vector<float>(1024, 0.0f));
  // was_playing is clear after the second callback following the stop.
  EXPECT_FALSE(rig.state->was_playing);
}

}  // namespace
}  // namespace korvanel::runtime

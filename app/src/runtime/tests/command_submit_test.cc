/*
 * Tests the compile side of audio commands, the submitter that pushes them onto the command ring,
 * and the runtime that owns the device stream. compile_command reads a RenderPlanCompiler and
 * returns a CompiledCommand whose plan, tap layout and new compiler state are each optional; a
 * caller moves the returned state in before compiling the next command. CommandSubmitter keeps the
 * compiler behind a lock and only keeps a new state when the ring takes the command. Deferring
 * registrations leave a plan owed, which a flush or the next non-deferring command carries.
 * AudioRuntime tests run on a fake backend whose pace, callback count and errors the test
 * controls.
 */
#include "korvanel/runtime/command_submitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/command_compile.h"
#include "runtime_test_support.h"

namespace korvanel::runtime {
namespace {

using daw::mixer::RenderPlanCompiler;

// Every case starts from an empty compiler keyed by track_input_node_id, so no outcome depends on
// state left by another test.
RenderPlanCompiler fresh_compiler() { return RenderPlanCompiler(daw::audio_graph::track_input_node_id); }

// Reduces a CompiledCommand to whether each of its three results is present, so that a table row
// can state the expected outcome in three booleans.
struct Outcome {
  bool plan;
  bool layout;
  bool state;
};

Outcome outcome_of(const CompiledCommand& c) {
  return {c.plan != nullptr, c.tap_layout != nullptr, c.state.has_value()};
}

// Each row compiles one command against the same empty compiler. A fader or mute gives only a new
// state, while a solo also brings a plan. An out-of-range bus route, a gain trim, or a
// transport-only batch gives nothing. A batch's outcome is the widest of its parts: a volume with
// a solo brings a plan because the solo does.
TEST(CompileCommand, OutcomesPerKind) {
  struct Row {
    const char* name;
    std::function<AudioCommand()> make;
    Outcome expected;
  };
  const std::vector<Row> rows = {
      {"PlayFrom", [] { return AudioCommand(cmd::PlayFrom{1}); }, {false, false, false}},
      {"SetVolume", [] { return AudioCommand(cmd::SetVolume{-6.0f, 0, 5}); }, {false, false, true}},
      {"SetMute", [] { return AudioCommand(cmd::SetMute{true, 5}); }, {false, false, true}},
      {"SetSolo", [] { return AudioCommand(cmd::SetSolo{true, 5}); }, {true, false, true}},
      {"InsertSource", [] { return AudioCommand(cmd::InsertSource{5, std::make_unique<testing::ConstantSource>(), {}}); }, {true, false, true}},
      {"RemoveNode", [] { return AudioCommand(cmd::RemoveNode{5}); }, {true, false, true}},
      {"SetBusRoute", [] { return AudioCommand(cmd::SetBusRoute{2, true, 3}); }, {true, false, true}},
      {"SetBusRoute out of range", [] { return AudioCommand(cmd::SetBusRoute{40, true, 3}); }, {false, false, false}},
      {"AddTrackTap", [] { return AudioCommand(cmd::AddTrackTap{5}); }, {true, true, true}},
      {"AddReturnTap", [] { return AudioCommand(cmd::AddReturnTap{1}); }, {false, true, true}},
      {"PruneTaps nothing", [] { return AudioCommand(cmd::PruneTaps{}); }, {false, false, false}},
      {"SetGainTrim", [] { return AudioCommand(cmd::SetGainTrim{1.0f, 0, 5}); }, {false, false, false}},
      {"Batch of transport", [] { cmd::Batch b; b.list.emplace_back(cmd::Stop{}); return AudioCommand(std::move(b)); }, {false, false, false}},
      {"Batch with a route", [] { cmd::Batch b; b.list.emplace_back(cmd::SetBusRoute{2, true, 3}); return AudioCommand(std::move(b)); }, {true, false, true}},
      {"Batch with a volume, as the volume alone", [] { cmd::Batch b; b.list.emplace_back(cmd::SetVolume{-3.0f, 0, 5}); return AudioCommand(std::move(b)); }, {false, false, true}},
      {"Batch with a volume and a solo", [] { cmd::Batch b; b.list.emplace_back(cmd::SetVolume{-3.0f, 0, 5}); b.list.emplace_back(cmd::SetSolo{true, 5}); return AudioCommand(std::move(b)); }, {true, false, true}},
      {"SwapGraphSnapshot", [] { return AudioCommand(cmd::SwapGraphSnapshot{std::make_unique<daw::mixer::MixerGraphTables>()}); }, {true, false, true}},
      {"SwapMixer", [] { return AudioCommand(cmd::SwapMixer{std::make_unique<MixerState>(testing::routed_mixer())}); }, {true, true, true}},
      {"ReorderPlugins of a node without a chain", [] { return AudioCommand(cmd::ReorderPlugins{2, 404, {0}}); }, {false, false, false}},
      {"ReorderPlugins of MIDI processors", [] { return AudioCommand(cmd::ReorderPlugins{0, 5, {1, 0}}); }, {false, false, false}},
      {"InsertPlugin into MIDI processors", [] { return AudioCommand(cmd::InsertPlugin{0, 0, 5, {}}); }, {false, false, false}},
      {"SetPluginBypass of an instrument", [] { return AudioCommand(cmd::SetPluginBypass{true, 0, 0, 5}); }, {false, false, false}},
  };
  // The compiler is const and every row reads the same one, because compile_command returns a new
  // state instead of changing its argument.
  const RenderPlanCompiler compiler = fresh_compiler();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome got = outcome_of(compile_command(compiler, row.make()));
    EXPECT_EQ(got.plan, row.expected.plan);
    EXPECT_EQ(got.layout, row.expected.layout);
    EXPECT_EQ(got.state, row.expected.state);
  }
}

// A clip's registration in one command leaves the compiler, and builds the plan, that its
// eight separate commands did one after another.
TEST(CompileCommand, AClipRegistrationCompilesOnceWhatItsSeparateCommandsCompiled) {
  // Plays the clip registration's eight steps one by one, moving each returned state in as a
  // submitter would.
  RenderPlanCompiler separate = fresh_compiler();
  const AudioCommand steps[] = {
      cmd::InsertClipSource{9, std::make_unique<testing::ConstantSource>(),
                            daw::mixer::NodeParts::complete()},
      cmd::AttachNode{9, daw::mixer::make_shared_text("t1"), daw::mixer::NodeParts::complete()},
      cmd::SetVolume{-6.0f, 0, 9},
      cmd::SetPan{0.5f, 0, 9},
      cmd::SetMute{true, 9},
      cmd::SetSolo{false, 9},
      cmd::SetTrackSends{9, daw::mixer::SendList{{0.5f, 1.0f, 1, true}}},
      cmd::SetNodeOutput{1, 2, 9},
  };
  // Five of the eight steps bring a plan, and the rest only change the state. A step that returns
  // no state leaves `separate` as it was.
  std::size_t plans = 0;
  for (const AudioCommand& step : steps) {
    CompiledCommand compiled = compile_command(separate, step);
    if (compiled.plan) ++plans;
    if (compiled.state) separate = std::move(*compiled.state);
  }
  EXPECT_EQ(plans, 5u);

  // The same registration compiled once must match the stepwise result in node params, name lookup
  // and the plan the final stepwise state builds. It must bring no tap layout.
  CompiledCommand together =
      compile_command(fresh_compiler(), AudioCommand(testing::clip_registration(9, "t1")));
  ASSERT_TRUE(together.plan);
  ASSERT_TRUE(together.state);
  EXPECT_FALSE(together.tap_layout);
  EXPECT_EQ(together.state->node_params(9), separate.node_params(9));
  EXPECT_EQ(together.state->find_node_by_name("t1"), separate.find_node_by_name("t1"));
  EXPECT_EQ(*together.plan, *separate.build_plan());
}

// Master's chain has latencies 100 and 7. Each refused permutation gets neither a plan nor a
// state: a duplicate index, one that is too short, the out-of-range index 2, and one that is too
// long.
TEST(CompileCommand, ReorderPluginsPermutesTheLatencyListSoALaterBypassMarksTheMovedSlot) {
  constexpr NodeId kMaster = daw::audio_graph::kMasterNodeId;
  RenderPlanCompiler compiler = fresh_compiler();
  ASSERT_TRUE(compiler.push_effect_latency(kMaster, 100));
  ASSERT_TRUE(compiler.push_effect_latency(kMaster, 7));
  using daw::audio_graph::EffectLatency;
  for (const std::vector<std::uint8_t>& refused :
       {std::vector<std::uint8_t>{0, 0}, std::vector<std::uint8_t>{0},
        std::vector<std::uint8_t>{0, 2}, std::vector<std::uint8_t>{1, 0, 2}}) {
    const CompiledCommand c = compile_command(compiler, cmd::ReorderPlugins{2, kMaster, refused});
    EXPECT_FALSE(c.plan);
    EXPECT_FALSE(c.state);
  }
  // The order {1, 0} swaps the list to {7, 100}. A bypass of slot 1 then marks the 100 entry, so
  // bypass slots address the reordered order.
  CompiledCommand reordered = compile_command(compiler, cmd::ReorderPlugins{2, kMaster, {1, 0}});
  ASSERT_TRUE(reordered.plan);
  ASSERT_TRUE(reordered.state);
  // Only after moving the reordered state in does the following bypass see the swapped list.
  compiler = std::move(*reordered.state);
  EXPECT_EQ(*compiler.graph().effect_latencies_of(kMaster),
            (std::vector<EffectLatency>{{7, false}, {100, false}}));
  CompiledCommand bypass = compile_command(compiler, cmd::SetPluginBypass{true, 2, 1, kMaster});
  ASSERT_TRUE(bypass.state);
  EXPECT_EQ(*bypass.state->graph().effect_latencies_of(kMaster),
            (std::vector<EffectLatency>{{7, false}, {100, true}}));
}

// The returned compiler comes from the replacement mixer: node 9, inserted into the replacement,
// is present, and node 5, known only to the old compiler, is gone.
TEST(CompileCommand, SwapMixerRebuildsTheCompilerFromTheReplacement) {
  auto replacement = std::make_unique<MixerState>(testing::routed_mixer());
  (void)replacement->mixer.insert_source(9, std::make_unique<testing::ConstantSource>(),
                                         daw::mixer::NodeParts::complete());
  RenderPlanCompiler compiler = fresh_compiler();
  compiler.add_track_node(5, 0, false);
  const CompiledCommand c = compile_command(compiler, cmd::SwapMixer{std::move(replacement)});
  ASSERT_TRUE(c.state);
  EXPECT_TRUE(c.state->graph().contains(9));
  EXPECT_FALSE(c.state->graph().contains(5));
  EXPECT_TRUE(compiler.graph().contains(5));  // the live state is read, never changed
}

// command_params returns the node and parameter record a command would write, with no compile. A
// volume of -infinity dB gives gain 0. A master gain of 7.5 comes out as 4.0 and one of -1 as 0.
TEST(CompileCommand, ParameterRecords) {
  const RenderPlanCompiler compiler = fresh_compiler();
  constexpr NodeId kMaster = std::numeric_limits<NodeId>::max();
  auto gain = [&](AudioCommand c) { return command_params(compiler, c)->params.gain; };
  EXPECT_EQ(gain(cmd::SetVolume{-INFINITY, 0, 5}), 0.0f);
  EXPECT_EQ(gain(cmd::SetMasterGain{7.5f}), 4.0f);
  EXPECT_EQ(gain(cmd::SetMasterGain{-1.0f}), 0.0f);
  EXPECT_EQ(command_params(compiler, cmd::SetMasterGain{1.0f})->node, kMaster);
  // A node id just below the top of the range is marked fixed, and an ordinary track id is not.
  EXPECT_TRUE(command_params(compiler, cmd::SetMute{true, kMaster - 3})->params.fixed);
  EXPECT_FALSE(command_params(compiler, cmd::SetMute{true, 5})->params.fixed);
  EXPECT_FALSE(command_params(compiler, cmd::Stop{}).has_value());
  // A second tap on the same node changes nothing.
  auto first = compile_command(compiler, cmd::AddTrackTap{5});
  // The second tap is compiled against the first's state, where the tap already exists, so it
  // returns no state, plan or layout.
  auto second = compile_command(*first.state, cmd::AddTrackTap{5});
  EXPECT_FALSE(second.state || second.plan || second.tap_layout);
}

// submit returns an empty optional when the ring takes the command and an error when it refuses.
// kCommandRingSlots volumes fill the ring, which nothing pops here.
TEST(CommandSubmitter, AFullRingRefusesAndKeepsTheCompiler) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(fresh_compiler(), std::move(tx));
  for (std::size_t i = 0; i < kCommandRingSlots; ++i) {
    ASSERT_FALSE(submitter.submit(cmd::SetVolume{-1.0f, 0, 5}));
  }
  // The compiler's generation is read under its lock. An unchanged generation after the refusal
  // shows that the refused command's compiled state was dropped.
  const auto before = (*submitter.compiler().lock())->graph().generation;
  auto refused = submitter.submit(cmd::SetSolo{true, 5});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->to_string(), "audio command queue is full");
  EXPECT_EQ((*submitter.compiler().lock())->graph().generation, before);
  // Once there is room the same command compiles the same way and is taken.
  (void)rx.pop();
  EXPECT_FALSE(submitter.submit(cmd::SetSolo{true, 5}));
  EXPECT_GT((*submitter.compiler().lock())->graph().generation, before);
  // A refused SetMidiBlockEpoch does not record its epoch. Only the one the ring takes moves
  // last_midi_epoch from 0 to 9.
  EXPECT_TRUE(submitter.submit(cmd::SetMidiBlockEpoch{9}));  // ring full again: refused
  EXPECT_EQ(submitter.last_midi_epoch(), 0u);
  (void)rx.pop();
  EXPECT_FALSE(submitter.submit(cmd::SetMidiBlockEpoch{9}));
  EXPECT_EQ(submitter.last_midi_epoch(), 9u);
}

// try_submit takes the command by reference. On refusal the payload still owns the same timeline
// object, so the caller can retry with the same command.
TEST(CommandSubmitter, TrySubmitHandsARefusedCommandBackUntouched) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(fresh_compiler(), std::move(tx));
  for (std::size_t i = 0; i < kCommandRingSlots; ++i) {
    ASSERT_FALSE(submitter.submit(cmd::Pause{}));
  }
  auto timeline = std::make_unique<daw::ProcessTimeline>();
  const daw::ProcessTimeline* const box = timeline.get();
  AudioCommand command = cmd::SetProcessTimeline{std::move(timeline)};
  auto refused = submitter.try_submit(command);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->to_string(), "audio command queue is full");
  EXPECT_EQ(std::get<cmd::SetProcessTimeline>(command.payload).timeline.get(), box);
  (void)rx.pop();
  EXPECT_FALSE(submitter.try_submit(command));
  // After one pop for the retry, kCommandRingSlots - 1 pauses remain ahead of it. Draining them
  // leaves the retried command last, still holding the same timeline.
  for (std::size_t i = 1; i < kCommandRingSlots; ++i) (void)rx.pop();
  auto taken = rx.pop();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<cmd::SetProcessTimeline>(taken->command.payload).timeline.get(), box);
}

// Registrations that defer their plan still change the compiler as each would; the plan they
// owe goes once, alone or with the next command that does not defer (any kind), and is the
// plan the state then builds.
TEST(CommandSubmitter, DeferredRegistrationsOweOnePlanSentOnce) {
  const auto registration = [](NodeId node, const char* key) {
    return AudioCommand(testing::clip_registration(node, key));
  };
  // The expected compiler after the three registrations, compiled in order with no deferral.
  // `muted` adds node 9's mute to it.
  RenderPlanCompiler registered = fresh_compiler();
  for (const auto& [node, key] : {std::pair<NodeId, const char*>{9, "t1"}, {10, "t2"}, {11, "t1"}}) {
    registered = std::move(*compile_command(registered, registration(node, key)).state);
  }
  RenderPlanCompiler muted = std::move(*compile_command(registered, cmd::SetMute{true, 9}).state);

  struct Case {
    const char* name;
    bool flush;  // false: a mute follows instead
  };
  // Two ways to pay the owed plan: an explicit flush, or a following mute submitted with the defer
  // flag, which other kinds ignore.
  for (const Case c : {Case{"flushed", true}, Case{"next command", false}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = CommandRing::create(kCommandRingSlots);
    CommandSubmitter submitter(fresh_compiler(), std::move(tx));
    // With nothing owed, a flush returns no error and puts nothing on the ring.
    EXPECT_FALSE(submitter.flush_deferred_plan());  // nothing owed: nothing sent
    EXPECT_FALSE(rx.pop());
    // Passing true asks to defer. Each registration reaches the ring without a plan, yet the
    // compiler still takes its state.
    ASSERT_FALSE(submitter.submit(registration(9, "t1"), true));
    ASSERT_FALSE(submitter.submit(registration(10, "t2"), true));
    ASSERT_FALSE(submitter.submit(registration(11, "t1"), true));
    for (int i = 0; i < 3; ++i) {
      auto taken = rx.pop();
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->command.kind(), 55);
      EXPECT_FALSE(taken->plan) << i;
    }
    if (c.flush) {
      ASSERT_FALSE(submitter.flush_deferred_plan());
    } else {
      // Asking to defer changes nothing for other kinds.
      ASSERT_FALSE(submitter.submit(cmd::SetMute{true, 9}, true));
    }
    // After a flush, the carrier is an empty-kind command holding only the plan. Otherwise the
    // mute carries it, and the plan is built from the state that includes the mute.
    auto carrier = rx.pop();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->command.kind(),
              c.flush ? AudioCommand::kEmptyKind : AudioCommand(cmd::SetMute{}).kind());
    ASSERT_TRUE(carrier->plan);
    EXPECT_EQ(*carrier->plan, *(c.flush ? registered : muted).build_plan());
    // Paid once.
    EXPECT_FALSE(submitter.flush_deferred_plan());
    ASSERT_FALSE(submitter.submit(cmd::PlayFrom{0}));
    auto after = rx.pop();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->plan);
    EXPECT_FALSE(rx.pop());
  }
}

// A flush the full ring refuses leaves the plan owed; it goes once there is room.
// A clip's registration carries its track's strip, as the page's project gives it; the track
// takes from it only the parts no road has given it yet: here the page set the track's fader
// and mute, so the registration brings the pan, the solo and the sends, and the callback and
// the compile side do the same.
TEST(CommandSubmitter, ARegistrationGivesItsTrackOnlyThePartsNoRoadHasWritten) {
  namespace field = daw::mixer::strip_field;
  // The page writes t1's fader (-20 dB) and mute by key and moves the track to folder 5 before the
  // registration arrives.
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(fresh_compiler(), std::move(tx));
  ASSERT_FALSE(
      submitter.submit(cmd::SetVolumeByKey{-20.0f, 0, daw::mixer::make_shared_text("t1")}));
  ASSERT_FALSE(submitter.submit(cmd::SetMuteByKey{true, daw::mixer::make_shared_text("t1")}));
  // The page moved the track to folder 5 after the registration's job took folder 2.
  const NodeId home = daw::audio_graph::track_input_node_id("t1");
  ASSERT_FALSE(submitter.submit(cmd::SetNodeOutput{1, 5, home}));
  cmd::RegisterClipNode registration = testing::clip_registration(9, "t1");
  // The registration's own strip says unmuted. Because the mute was already written, that field
  // must not be sent.
  registration.strip.muted = false;
  ASSERT_FALSE(submitter.submit(std::move(registration)));

  testing::Rig rig;
  std::optional<AudioThreadCommand> taken;
  // Every queued command reaches the rig in submit order, as the audio thread would take them.
  while ((taken = rx.pop())) {
    // Only pan, solo and sends are still unwritten, so the sent registration carries just those
    // strip fields.
    if (const auto* sent = std::get_if<cmd::RegisterClipNode>(&taken->command.payload)) {
      EXPECT_EQ(sent->strip_fields, field::kPan | field::kSolo | field::kSends);
    }
    rig.send(std::move(*taken));
  }
  rig.process(64);
  const daw::mixer::StripState* strip = rig.state->mixer.strip(9);
  ASSERT_NE(strip, nullptr);
  // -20 dB is 10^(-20/20) = 0.1, the page's fader, not the registration's.
  EXPECT_NEAR(strip->volume, std::pow(10.0f, -1.0f), 1e-6f) << "the page's fader";
  EXPECT_TRUE(strip->muted) << "the page's mute";
  EXPECT_EQ(strip->pan, 0.5f) << "the registration's pan";
  EXPECT_EQ(rig.state->mixer.live_sends(9).size(), 1u) << "the registration's sends";
  EXPECT_EQ(rig.state->mixer.node_output(9), 5) << "the page's folder";

  auto compiler = submitter.compiler().lock();
  // The compile side agrees with the callback: gain 0.1, muted, pan 0.5 and folder 5, with no
  // strip field of t1 left unwritten.
  const daw::audio_graph::NodeParams params = (**compiler).node_params(home);
  EXPECT_NEAR(params.gain, std::pow(10.0f, -1.0f), 1e-6f);
  EXPECT_TRUE(params.mute);
  EXPECT_EQ(params.pan, 0.5f);
  ASSERT_EQ((**compiler).graph().node_folders.count(home), 1u);
  EXPECT_EQ((**compiler).graph().node_folders.find(home)->second, 5);
  EXPECT_EQ((**compiler).unwritten_strip_fields("t1"), 0);
}

// With no earlier writes, the registration supplies every strip field and the output. Node 9 and
// its track's folder both come out as 2.
TEST(CommandSubmitter, ARegistrationGivesAFreshTrackItsOutput) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(fresh_compiler(), std::move(tx));
  ASSERT_FALSE(submitter.submit(testing::clip_registration(9, "t1")));
  testing::Rig rig;
  while (auto taken = rx.pop()) rig.send(std::move(*taken));
  rig.process(64);
  EXPECT_EQ(rig.state->mixer.node_output(9), 2);
  auto compiler = submitter.compiler().lock();
  const auto& folders = (**compiler).graph().node_folders;
  const auto folder = folders.find(daw::audio_graph::track_input_node_id("t1"));
  ASSERT_NE(folder, folders.end());
  EXPECT_EQ(folder->second, 2);
  EXPECT_EQ((**compiler).unwritten_strip_fields("t1"), 0) << "the registration wrote them all";
}

// The ring is filled with deferring registrations, so the flush is refused and returns an error
// while the plan stays owed.
TEST(CommandSubmitter, AFlushTheFullRingRefusesStaysOwed) {
  auto [tx, rx] = CommandRing::create(kCommandRingSlots);
  CommandSubmitter submitter(fresh_compiler(), std::move(tx));
  for (std::size_t i = 0; i < kCommandRingSlots; ++i) {
    ASSERT_FALSE(submitter.submit(AudioCommand(testing::clip_registration(9, "t1")), true));
  }
  EXPECT_TRUE(submitter.flush_deferred_plan());
  (void)rx.pop();
  // One pop makes room, and the repeated flush now goes. The remaining kCommandRingSlots - 1
  // registrations carry no plan, and the flush's carrier, last in the ring, holds it.
  ASSERT_FALSE(submitter.flush_deferred_plan());
  for (std::size_t i = 1; i < kCommandRingSlots; ++i) EXPECT_FALSE(rx.pop()->plan);
  auto carrier = rx.pop();
  ASSERT_TRUE(carrier);
  EXPECT_TRUE(carrier->plan);
}

// Starts a runtime on a fake two-channel device paced at 200 microseconds per callback. The test
// inserts a source, plays for at least 20 callbacks, removes the node, and waits for the removed
// source to be freed.
TEST(AudioRuntime, StartsPlaysAndDropsOnTheFakeDevice) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = std::chrono::microseconds(200);
  daw::audio_device::FakeAudioBackend backend(options);
  auto runtime = AudioRuntime::start(std::make_unique<daw::audio_device::FakeAudioBackend>(backend),
                                     std::nullopt, {48000, 256, 2}, testing::routed_mixer(),
                                     fresh_compiler());
  ASSERT_TRUE(runtime);
  AudioRuntime& rt = **runtime;
  EXPECT_TRUE(rt.stream_alive());
  EXPECT_EQ(rt.sample_rate(), 48000u);
  auto source = std::make_unique<testing::ConstantSource>();
  auto probe = source->probe();
  ASSERT_FALSE(rt.submit_audio_command(cmd::InsertSource{5, std::move(source),
                                                         daw::mixer::NodeParts::complete()}));
  ASSERT_FALSE(rt.submit_audio_command(cmd::PlayFrom{0}));
  ASSERT_TRUE(backend.last_stream()->wait_for_callbacks(20));
  ASSERT_FALSE(rt.submit_audio_command(cmd::RemoveNode{5}));
  // The five-second deadline bounds the polling, so a source that never comes back fails the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!probe->destroyed && std::chrono::steady_clock::now() < deadline) {
    rt.drain_reclaimed();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(probe->destroyed);
  // The source is destroyed on the test thread by drain_reclaimed, not inside a callback.
  EXPECT_EQ(probe->destroyed_on, std::this_thread::get_id());  // freed by the drainer
  EXPECT_GT(rt.transport().position.load(), 0u);
  // Dropping the runtime closes the backend's stream.
  runtime->reset();
  EXPECT_TRUE(backend.last_stream()->closed());
}

// The fake backend refuses to open the stream, so start returns the error wrapped with the
// stream-build prefix instead of a runtime.
TEST(AudioRuntime, AFailingStreamOwnerReleasesEverything) {
  daw::audio_device::FakeDeviceOptions options;
  options.open_error = daw::AudioEngineError::stream_build_failed("no device");
  daw::audio_device::FakeAudioBackend backend(options);
  auto runtime = AudioRuntime::start(std::make_unique<daw::audio_device::FakeAudioBackend>(backend),
                                     std::nullopt, {48000, 256, 2}, testing::routed_mixer(),
                                     fresh_compiler());
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().to_string(), "audio stream build failed: no device");
}

// The device makes three callbacks and then goes quiet with the stream still alive. Nothing pops
// the ring after that, so commands queue up.
TEST(AudioRuntime, RoutingInstallsFollowTheAliveFlag) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 4, {48000}, true}};
  options.max_callbacks = 3;  // then the device goes quiet, the stream stays alive
  daw::audio_device::FakeAudioBackend backend(options);
  auto runtime = AudioRuntime::start(std::make_unique<daw::audio_device::FakeAudioBackend>(backend),
                                     std::nullopt, {48000, 256, 4}, testing::routed_mixer(),
                                     fresh_compiler());
  ASSERT_TRUE(runtime);
  AudioRuntime& rt = **runtime;
  ASSERT_TRUE(backend.last_stream()->wait_for_callbacks(3));
  using daw::mixer::DeviceRoutingEntry;
  const std::vector<DeviceRoutingEntry> first{{std::string("main"), DeviceRoutingEntry::Master{}}};
  const daw::mixer::LogicalPortTable ports{{"main", daw::audio_engine::OutputMapping::stereo(2, 3)}};

  // Alive: the tables travel as a command and the routing is stored.
  ASSERT_FALSE(rt.install_device_routing(first, ports));
  EXPECT_EQ(rt.compiled_device_routing(), first);
  EXPECT_EQ(rt.port_table(), ports);

  // Alive with a full ring: refused, the stored routing stays.
  for (std::size_t i = 1; i < kCommandRingSlots; ++i) {
    ASSERT_FALSE(rt.submit_audio_command(cmd::Pause{}));
  }
  const std::vector<DeviceRoutingEntry> second{
      {std::string("main"), DeviceRoutingEntry::ReturnBus{1}}};
  auto refused = rt.install_device_routing(second, ports);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->to_string(), "audio command queue is full");
  EXPECT_EQ(rt.compiled_device_routing(), first);

  // The stream died: stored without a command.
  backend.last_stream()->raise_error("device removed");
  EXPECT_FALSE(rt.stream_alive());
  ASSERT_FALSE(rt.install_device_routing(second, {}));
  EXPECT_EQ(rt.compiled_device_routing(), second);
  EXPECT_TRUE(rt.port_table().empty());
}

}  // namespace
}  // namespace korvanel::runtime

/*
 * These tests cover the output stream owner, which opens a device stream on its own thread and
 * reports the device, the format and whether the stream is alive, on a fake backend. They also
 * check that the audio render entry, driven by the fake device's callback thread, neither
 * allocates, frees nor locks while commands keep arriving. In the first render test commands go
 * straight into the command ring. In the second they go through a `CommandSubmitter` holding a
 * render plan compiler. In both, the guard is created when the device thread starts. Its count is
 * read when the thread ends, which happens once the stream is reset.
 */
#include "korvanel/runtime/output_stream_owner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/midi/midi_event_block.h"
#include "korvanel/runtime/command_submitter.h"
#include "korvanel/runtime/plugin_chain_kinds.h"
#include "test_plugins.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;

// This is a single two-channel output device that offers only 48 kHz. The 100 µs pace keeps
// callbacks quick, so stopping is measured in milliseconds.
FakeDeviceOptions speakers_48k() {
  FakeDeviceOptions options;
  options.devices = {FakeDevice{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2,
                                {48000}, true}};
  options.pace = std::chrono::microseconds(100);
  return options;
}

TEST(OutputStreamOwner, OpensOnItsThreadAndClosesPromptlyOnStop) {
  FakeAudioBackend backend(speakers_48k());
  // The owner runs on a copy of the backend. The test still inspects its streams through
  // `backend`.
  auto owner = spawn_output_stream_owner(std::make_unique<FakeAudioBackend>(backend),
                                         std::nullopt, {44100, 256, 2}, nullptr);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->device_id(), "name:v1:out:Speakers");
  // The request asked for 44100, but the format reports the device's 48000.
  EXPECT_EQ(owner->format().sample_rate, 48000u);  // the device's rate, not the request's
  EXPECT_TRUE(owner->is_alive());
  const auto started = std::chrono::steady_clock::now();
  owner->stop();
  // Stop must return within 150 ms, so it cannot wait on a long device period.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_FALSE(owner->is_alive());
  EXPECT_TRUE(backend.last_stream()->closed());
  owner->stop();  // a second stop does nothing
}

TEST(OutputStreamOwner, AnOpenFailureComesBackAndLeavesNoThread) {
  FakeAudioBackend backend(speakers_48k());
  auto owner = spawn_output_stream_owner(std::make_unique<FakeAudioBackend>(backend),
                                         std::string("name:v1:out:Gone"), {48000, 256, 2},
                                         nullptr);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().to_string(), "audio device not found: name:v1:out:Gone");
  // A failed open leaves no stream on the backend.
  EXPECT_TRUE(backend.streams().empty());
}

TEST(OutputStreamOwner, AStreamErrorClearsAliveWhileTheOwnerRuns) {
  FakeAudioBackend backend(speakers_48k());
  auto owner = spawn_output_stream_owner(std::make_unique<FakeAudioBackend>(backend),
                                         std::nullopt, {48000, 256, 2}, nullptr);
  ASSERT_TRUE(owner);
  backend.last_stream()->raise_error("device removed");
  // An error on the stream clears `is_alive`, but the stream is not closed until the owner stops.
  EXPECT_FALSE(owner->is_alive());
  EXPECT_FALSE(backend.last_stream()->closed());
}

void drain(ReclaimRing::Consumer& ring) {
  // Each pop removes one item from the reclaim ring, and the loop stops once the ring is empty.
  while (ring.pop()) {
  }
}

// Every callback on the device thread, while commands of many kinds stream in, allocates,
// frees and locks nothing.
TEST(AudioRenderEntry, TheCallbackThreadStaysRealTimeSafeWhileCommandsStreamIn) {
  testing::Rig rig;
  for (NodeId node = 1; node <= 8; ++node) {
    (void)rig.state->mixer.insert_source(node, std::make_unique<testing::ConstantSource>(0.1f),
                                         daw::mixer::NodeParts::complete());
  }
  // The plan is prepared before the state moves into the entry, so the callback starts with a
  // ready plan.
  rig.state->mixer.prepare_render_plan();
  auto commands = std::move(rig.commands);
  auto reclaimed = std::move(rig.reclaimed);
  auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
  auto entry = std::make_unique<AudioRenderEntry>(std::move(rig.state),
                                                  std::make_shared<OutputTimingCell>(), rate);

  std::unique_ptr<korvanel::testing::RealtimeGuard> guard;
  // SIZE_MAX stays here unless the thread-end hook runs, so a thread that never ends fails the
  // final check.
  std::atomic<std::size_t> violations{SIZE_MAX};
  FakeDeviceOptions options = speakers_48k();
  options.max_callbacks = 400;
  options.pace = std::chrono::microseconds(50);
  options.on_thread_start = [&] { guard = std::make_unique<korvanel::testing::RealtimeGuard>(); };
  options.on_thread_end = [&] {
    // The fake device waits between periods on this thread; only the callbacks must be clean.
    violations = guard->violations() - guard->sleeps();
    if (violations != 0) ADD_FAILURE() << guard->report();
    guard.reset();
  };
  FakeAudioBackend backend(options);
  auto opened = backend.open_output_stream(std::nullopt, {48000, 512, 2}, std::move(entry));
  ASSERT_TRUE(opened);
  auto log = backend.last_stream();

  std::size_t sent = 0;
  std::size_t round = 0;
  auto push = [&](AudioCommand command) {
    AudioThreadCommand record;
    record.command = std::move(command);
    // A falsy push result means the record was queued, so `sent` counts accepted commands. Refused
    // ones are dropped.
    if (!commands.push(std::move(record))) ++sent;
  };
  while (log->callbacks() < options.max_callbacks) {
    const NodeId node = 1 + round % 8;
    push(cmd::SetVolume{-1.0f * static_cast<float>(round % 12), 3, node});
    push(cmd::SetPan{0.1f, 0, node});
    push(cmd::SetMute{round % 2 == 0, node});
    push(cmd::SetSolo{false, node});
    push(cmd::SetVolumeByKey{-2.0f, 0, daw::mixer::make_shared_text("t")});
    push(cmd::InsertSource{node, std::make_unique<testing::ConstantSource>(0.1f), {}});
    push(cmd::PlayFrom{round * 64});
    push(cmd::SetMidiBlockEpoch{round + 1});
    // An empty table set is swapped in each round, replacing the graph that was live.
    push(cmd::SwapGraphSnapshot{std::make_unique<daw::mixer::MixerGraphTables>()});
    // Reclaimed items are popped here each round, off the device thread, so the ring keeps room
    // for what the callbacks hand back.
    drain(reclaimed);
    ++round;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(log->wait_for_callbacks(options.max_callbacks));
  // Resetting the stream ends the device thread. The end hook then stores `violations` before it
  // is checked.
  opened->stream.reset();
  EXPECT_GT(sent, 100u);
  EXPECT_EQ(violations.load(), 0u);
}

}  // namespace
}  // namespace korvanel::runtime

namespace korvanel::runtime {
namespace {

// The same through the real submission road, with plans, tap layouts and the first
// compensating plan's delay lines: the kinds that change the mixer's graph, plug-in slots,
// MIDI blocks, the transport and the parameters all stream in.
TEST(AudioRenderEntry, TheCallbackThreadStaysRealTimeSafeWhileCompiledCommandsStreamIn) {
  testing::Rig rig;
  // Each track node is added to the compiler as well as the mixer, so submitted commands can be
  // compiled into plans for known nodes.
  daw::mixer::RenderPlanCompiler compiler(daw::audio_graph::track_input_node_id);
  for (NodeId node = 1; node <= 8; ++node) {
    (void)rig.state->mixer.insert_source(node, std::make_unique<testing::ConstantSource>(0.1f),
                                         daw::mixer::NodeParts::complete());
    compiler.add_track_node(node, 0, false);
  }
  rig.state->mixer.prepare_render_plan();
  CommandSubmitter submitter(std::move(compiler), std::move(rig.commands));
  auto reclaimed = std::move(rig.reclaimed);
  auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
  auto entry = std::make_unique<AudioRenderEntry>(std::move(rig.state),
                                                  std::make_shared<OutputTimingCell>(), rate);

  std::unique_ptr<korvanel::testing::RealtimeGuard> guard;
  std::atomic<std::size_t> violations{SIZE_MAX};
  FakeDeviceOptions options = speakers_48k();
  // No callback limit is set, so the device keeps calling until the stream is reset.
  options.pace = std::chrono::microseconds(50);  // until the stream is dropped
  options.on_thread_start = [&] { guard = std::make_unique<korvanel::testing::RealtimeGuard>(); };
  options.on_thread_end = [&] {
    violations = guard->violations() - guard->sleeps();
    if (violations != 0) ADD_FAILURE() << guard->report();
    guard.reset();
  };
  FakeAudioBackend backend(options);
  auto opened = backend.open_output_stream(std::nullopt, {48000, 512, 2}, std::move(entry));
  ASSERT_TRUE(opened);
  auto log = backend.last_stream();

  std::size_t accepted = 0;
  auto submit = [&](AudioCommand command) {
    // As with `push` above, a falsy result means the command was accepted. Each of the 80 rounds
    // submits 15 commands.
    if (!submitter.submit(std::move(command))) ++accepted;
  };
  for (std::size_t round = 0; round < 80; ++round) {
    const NodeId node = 1 + round % 8;
    submit(cmd::SetVolume{-1.0f * static_cast<float>(round % 12), 3, node});
    submit(cmd::SetSolo{round % 3 == 0, node});
    submit(cmd::SetSendLevel{1, 0.5f, node});
    submit(cmd::SetNodeOutput{static_cast<std::uint8_t>(round % 2), 2, node});
    submit(cmd::SetBusRoute{3, round % 2 == 0, 4});
    // A plug-in with latency: the first one brings the compensating plan's delay lines.
    submit(insert_plugin(InsertChainKind::kEffect, 0, node,
                         daw::engine::EffectSlotParts::make(
                             std::make_unique<korvanel::testing::GainEffect>(1.0f, 64))));
    submit(set_plugin_bypass(PluginTarget::kEffect, 0, node, round % 2 == 0));
    submit(cmd::SetPluginParameter{static_cast<std::uint8_t>(PluginTarget::kEffect), 0, 1, 0.5f,
                                   0, node});
    submit(remove_plugin(RemovalChainKind::kEffect, 0, node));
    submit(cmd::QueueMidiBlock{node, std::make_unique<daw::midi::MidiEventBlock>()});
    submit(cmd::SetMidiBlockEpoch{round + 1});
    submit(cmd::AddTrackTap{node});
    submit(cmd::PruneTaps{});
    submit(cmd::Seek{round * 64});
    submit(round % 4 == 0 ? AudioCommand(cmd::Pause{}) : AudioCommand(cmd::PlayFrom{round * 64}));
    while (auto item = reclaimed.pop()) ReclaimItem::dispose(std::move(*item));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Eight more callbacks after the last round let the final commands be applied before the stream
  // stops.
  ASSERT_TRUE(log->wait_for_callbacks(log->callbacks() + 8));  // the last commands applied
  opened->stream.reset();
  EXPECT_GT(accepted, 100u);
  EXPECT_EQ(violations.load(), 0u);
}

}  // namespace
}  // namespace korvanel::runtime

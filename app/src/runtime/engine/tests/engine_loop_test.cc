// The engine loop driven one turn at a time on a hand-moved clock, without a thread: what a
// turn publishes, when deferred replies go out, what waits for the next turn, how the loop ends.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine_event_hub.h"
#include "korvanel/runtime/engine/engine_thread.h"
#include "recording_midi_output_backend.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::transport::TransportStatus;

// Each test calls make_loop, drives run_turn by hand, and calls finish once run_turn returns
// false. Snapshots and timelines go to the shared slots, and events collect in events.
class EngineLoopTest : public ::testing::Test {
 protected:
  // A loop whose own sender is `own` (none: the test's sender is the only one).
  void make_loop(bool own_sender = true, AudioEngineState audio = AudioEngineState({})) {
    ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
    sender = channel.sender;
    EngineThreadArgs args;
    // on_event runs before the event is stored, so a test can inspect other state at the moment
    // the event is raised.
    args.events = [this](BackendEvent event) {
      if (on_event) on_event(event);
      events.push_back(std::move(event));
    };
    args.commands = std::move(channel.receiver);
    // Without own_sender the test's sender is the only one, and dropping it closes the channel.
    if (own_sender) args.own_sender = channel.sender;
    args.snapshot_slot = snapshot_slot;
    args.timeline_slot = timeline_slot;
    args.audio = std::move(audio);
    args.midi_backend = [] {
      return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
    };
    // The loop reads time only through this, so tests advance now by hand between turns.
    args.now = [this] { return now; };
    loop = std::make_unique<EngineLoop>(std::move(args));
  }

  // Drains events and keeps only the transport snapshots, in order.
  std::vector<daw::transport::TransportSnapshot> take_snapshots() {
    std::vector<daw::transport::TransportSnapshot> snapshots;
    for (const BackendEvent& event : std::exchange(events, {})) {
      if (const auto* changed = std::get_if<backend_event::TransportSnapshotChanged>(&event)) {
        snapshots.push_back(changed->snapshot);
      }
    }
    return snapshots;
  }

  // A NoChange patch used as a marker: its reply arrives only after its turn's snapshot.
  ReplyReceiver<EngineReply> send_patch() {
    ReplyChannel<EngineReply> reply = make_reply_channel<EngineReply>();
    EXPECT_FALSE(sender.send(
        engine_command::MirrorPatch{std::move(reply.sender), mirror::runtime_patch::NoChange{}}));
    return std::move(reply.receiver);
  }

  // Starts playback directly on the loop's state, not through the command channel, with a
  // throwaway note tracker.
  void play() {
    daw::midi::RecordingNoteTracker notes;
    (void)engine_play(loop->state(), SessionIo{loop->midi_output(), notes});
  }

  SessionInstant now{};
  std::vector<BackendEvent> events;
  std::function<void(const BackendEvent&)> on_event;
  std::shared_ptr<TransportSnapshotSlot> snapshot_slot = make_transport_snapshot_slot();
  std::shared_ptr<SharedTimelineSlot> timeline_slot = make_shared_timeline_slot();
  EngineCommandSender sender;
  std::unique_ptr<EngineLoop> loop;
};

// The first turn publishes revision 1. A stopped transport with nothing changed publishes nothing
// on the next turn.
TEST_F(EngineLoopTest, TheFirstTurnPublishesAndAStoppedIdleTurnPublishesNothing) {
  make_loop();
  EXPECT_TRUE(loop->run_turn());
  const auto first = take_snapshots();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].snapshot_revision, 1u);
  EXPECT_EQ(first[0].status, TransportStatus::Stopped);
  EXPECT_EQ(**snapshot_slot->lock(), first[0]);
  now += 16ms;
  EXPECT_TRUE(loop->run_turn());
  EXPECT_TRUE(take_snapshots().empty());
}

// While playing, each turn publishes. After the first turn's revision 1, three turns give
// revisions 2, 3 and 4, and the position advances with the clock.
TEST_F(EngineLoopTest, APlayingTurnPublishesEveryTurn) {
  make_loop();
  ASSERT_TRUE(loop->run_turn());
  take_snapshots();
  play();
  for (int turn = 0; turn < 3; ++turn) {
    now += 16ms;
    ASSERT_TRUE(loop->run_turn());
  }
  const auto snapshots = take_snapshots();
  ASSERT_EQ(snapshots.size(), 3u);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    EXPECT_EQ(snapshots[i].status, TransportStatus::Playing);
    EXPECT_EQ(snapshots[i].snapshot_revision, i + 2);
  }
  EXPECT_GT(snapshots[2].position_beats, snapshots[0].position_beats);
}

// A turn takes commands up to and including the first deferred reply and sends that reply only
// after publishing its snapshot. SetMidiLearnActive and the second patch wait for the next turn.
TEST_F(EngineLoopTest, AReplyFollowsItsTurnsSnapshotAndLaterCommandsWaitForTheNextTurn) {
  make_loop();
  ReplyReceiver<EngineReply> first = send_patch();
  ASSERT_FALSE(sender.send(engine_command::SetMidiLearnActive{true}));
  ReplyReceiver<EngineReply> second = send_patch();
  bool answered_before_snapshot = true;
  on_event = [&](const BackendEvent& event) {
    if (std::holds_alternative<backend_event::TransportSnapshotChanged>(event)) {
      answered_before_snapshot = first.try_receive().status != ReceiveStatus::Empty;
    }
  };

  ASSERT_TRUE(loop->run_turn());
  EXPECT_FALSE(answered_before_snapshot);
  EXPECT_EQ(take_snapshots().size(), 1u);
  Received<EngineReply> reply = first.try_receive();
  ASSERT_EQ(reply.status, ReceiveStatus::Value);
  EXPECT_TRUE(*reply.value);
  EXPECT_FALSE(loop->mappings().learn_active);
  EXPECT_EQ(second.try_receive().status, ReceiveStatus::Empty);

  ASSERT_TRUE(loop->run_turn());
  EXPECT_TRUE(loop->mappings().learn_active);
  EXPECT_EQ(second.try_receive().status, ReceiveStatus::Value);
}

// The deferred reply ends the first turn before Shutdown is read. The second turn takes Shutdown,
// and every later turn keeps returning false.
TEST_F(EngineLoopTest, ShutdownBehindADeferredReplyIsTakenInTheNextTurn) {
  make_loop();
  ReplyChannel<EngineReply> reply = make_reply_channel<EngineReply>();
  ASSERT_FALSE(sender.send(
      engine_command::TransportWithReply{std::move(reply.sender), transport_command::Stop{}}));
  ASSERT_FALSE(sender.send(engine_command::Shutdown{}));
  EXPECT_TRUE(loop->run_turn());
  EXPECT_EQ(reply.receiver.try_receive().status, ReceiveStatus::Value);
  EXPECT_FALSE(loop->run_turn());
  EXPECT_FALSE(loop->run_turn());
  loop->finish();
}

// Plain commands don't end a turn, but Shutdown does at once. The SetRecordingMode after it, the
// transport step and the snapshot never run, and after finish the transport is stopped although
// play() was called.
TEST_F(EngineLoopTest, ShutdownBehindPlainCommandsEndsTheTurnAtOnce) {
  make_loop();
  ASSERT_TRUE(loop->run_turn());
  take_snapshots();
  ASSERT_FALSE(sender.send(engine_command::SetRecordingMode{true}));
  ASSERT_FALSE(sender.send(engine_command::Shutdown{}));
  ASSERT_FALSE(sender.send(engine_command::SetRecordingMode{false}));
  play();
  EXPECT_FALSE(loop->run_turn());
  // The loop ended before the turn's transport step and snapshot.
  EXPECT_TRUE(take_snapshots().empty());
  loop->finish();
  EXPECT_EQ(loop->state().session.transport().status, TransportStatus::Stopped);
}

// With no own sender, dropping the test's sender closes the channel and the next turn returns
// false.
TEST_F(EngineLoopTest, TheLoopEndsWhenEverySenderIsGone) {
  make_loop(false);
  EXPECT_TRUE(loop->run_turn());
  sender = EngineCommandSender();
  EXPECT_FALSE(loop->run_turn());
}

// The loop [0, 1) wraps every 500 ms at 120 bpm. A 600 ms step crosses a wrap without recording
// and raises nothing; with record_mode set, 500 ms more crosses another wrap and raises one
// LoopWrap.
TEST_F(EngineLoopTest, ALoopWrapIsRaisedOnlyWhileRecording) {
  make_loop();
  ASSERT_TRUE(loop->run_turn());
  // At 120 bpm a quarter is half a second: the loop [0, 1) wraps every 500 ms.
  loop->state().session.set_loop(true, 0.0, 1.0);
  play();
  ASSERT_TRUE(loop->run_turn());
  now += 600ms;
  ASSERT_TRUE(loop->run_turn());
  auto wraps = [&] {
    std::size_t count = 0;
    for (const BackendEvent& event : std::exchange(events, {})) {
      count += std::holds_alternative<backend_event::LoopWrap>(event) ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(wraps(), 0u);
  loop->state().session.record_mode = true;
  now += 500ms;
  ASSERT_TRUE(loop->run_turn());
  EXPECT_EQ(wraps(), 1u);
}

// The loop takes its write-lock epoch from the snapshot already in the slot, 7, and its first
// published snapshot carries it on.
TEST_F(EngineLoopTest, TheWriteEpochCarriesOnFromTheLastPublishedSnapshot) {
  daw::transport::TransportSnapshot stored;
  stored.automation_write_epoch = 7;
  **snapshot_slot->lock() = stored;
  make_loop();
  EXPECT_EQ(loop->write_locks().epoch, 7u);
  ASSERT_TRUE(loop->run_turn());
  EXPECT_EQ(take_snapshots().at(0).automation_write_epoch, 7u);
}

// Each call hands out a copy of one fake backend with a single 48 kHz stereo output.
AudioBackendFactory fake_speakers() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {
      {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = 500us;
  daw::audio_device::FakeAudioBackend backend(options);
  return [backend]() mutable {
    return daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, daw::AudioEngineError>(
        std::make_unique<daw::audio_device::FakeAudioBackend>(backend));
  };
}

// Polls the audio runtime's transport state every 1 ms for up to 5 s and returns true once it
// matches.
bool wait_for_state(AudioEngineState& audio, PlayState state) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((**audio.runtime_slot().lock())->transport().state() == state) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The turn publishes the session's timeline into the slot, here with the loop range as its cycle
// ending at 4 quarters, and the audio transport begins playing. Ending the loop stops it.
TEST_F(EngineLoopTest, TheTurnHandsTransportAndTimelineOnAndTheEndStopsTheAudioThread) {
  AudioEngineState audio(fake_speakers());
  ASSERT_TRUE(audio.start());
  make_loop(true, audio);
  ASSERT_FALSE(
      sender.send(engine_command::Transport{transport_command::SetLoopRange{true, 0.0, 4.0}}));
  ASSERT_FALSE(sender.send(engine_command::Transport{transport_command::Play{}}));
  ASSERT_TRUE(loop->run_turn());
  const std::shared_ptr<const daw::ProcessTimeline> timeline = **timeline_slot->lock();
  EXPECT_GT(timeline->revision(), 0u);
  ASSERT_TRUE(timeline->cycle().has_value());
  EXPECT_EQ(timeline->cycle()->end_quarters, 4.0);
  EXPECT_TRUE(wait_for_state(audio, PlayState::kPlaying));

  ASSERT_FALSE(sender.send(engine_command::Shutdown{}));
  EXPECT_FALSE(loop->run_turn());
  loop->finish();
  EXPECT_TRUE(wait_for_state(audio, PlayState::kStopped));
}

}  // namespace
}  // namespace korvanel::runtime

// Transport requests and automation handed to the running audio engine: the AudioRuntime on
// the fake audio device, whose thread waits at its start until the test lets it run, so the
// command ring stays full for as long as a test needs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <memory>
#include <thread>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/midi/midi_event_block.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/session/automation_commands.h"
#include "korvanel/runtime/session/transport_requests.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::FakeAudioBackend;
using daw::scheduler::AutomationBreakpoint;
using daw::scheduler::AutomationBreakpointTarget;
using daw::scheduler::AutomationTargetKind;
using namespace std::chrono_literals;

// An engine on the fake device, its device thread held at its start until run() is called.
class HeldEngine {
 public:
  HeldEngine() : released_(gate_.get_future().share()) {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
    options.pace = 200us;
    options.on_thread_start = [released = released_] { released.wait(); };
    backend_ = std::make_unique<FakeAudioBackend>(options);
    engine_ = std::make_unique<AudioEngineState>([backend = *backend_]() mutable {
      return daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, daw::AudioEngineError>(
          std::make_unique<FakeAudioBackend>(backend));
    });
  }
  ~HeldEngine() {
    run();
    engine_.reset();
  }

  AudioEngineState& engine() { return *engine_; }
  void run() {
    if (!running_) gate_.set_value();
    running_ = true;
  }
  bool wait_for_callbacks(std::size_t count) {
    return backend_->last_stream()->wait_for_callbacks(count);
  }
  // Fills the ring with harmless commands until it refuses one.
  void fill_ring() {
    for (int i = 0; i < 1000; ++i) {
      if (!engine_->send_audio_command(cmd::SetMasterGain{1.0f})) return;
    }
    FAIL() << "the ring never filled";
  }
  TransportRecord& transport() { return (**engine_->runtime_slot().lock())->transport(); }
  // Waits until the callback handed back a MIDI block.
  bool block_handed_back() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const ReclaimItem& item : (**engine_->runtime_slot().lock())->drain_reclaim_ring()) {
        if (item.tag() == ReclaimItem::kMidiBlock) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> released_;
  bool running_ = false;
  std::unique_ptr<FakeAudioBackend> backend_;
  std::unique_ptr<AudioEngineState> engine_;
};

daw::engine::MidiBlockPtr note_off_block() {
  return std::make_unique<daw::midi::MidiEventBlock>(daw::midi::MidiEventBlock::from_events(
      0, 1, {daw::midi::MidiEvent{daw::midi::MidiMessage::note_off(0, 60, 0), 0}}, 0));
}

TEST(TransportToEngine, AFullRingHoldsAStopAndANoteOffBlockForTheNextTurn) {
  HeldEngine held;
  ASSERT_TRUE(held.engine().start());
  held.fill_ring();

  TransportRequestQueue queue;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  queue.push_command(cmd::QueueMidiBlock{77, note_off_block()});
  queue.push(TransportNotice::seek(4.0, 2.0));
  queue.push(TransportNotice::play(6.0, 3.0));

  // This turn the ring is full: everything waits, and the audio position is untouched.
  EXPECT_EQ(send_transport_to_engine(queue, held.engine()), 0u);
  EXPECT_EQ(queue.waiting(), 4u);
  EXPECT_EQ(held.engine().transport_position_samples(), 0u);

  // The callback empties the ring; the next turn sends them all, in order.
  held.run();
  ASSERT_TRUE(held.wait_for_callbacks(20));
  EXPECT_EQ(send_transport_to_engine(queue, held.engine()), 4u);
  EXPECT_EQ(queue.waiting(), 0u);
  EXPECT_GE(held.engine().transport_position_samples(), 144000u);
  // The play came after the stop: the engine plays on from three seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (held.transport().state() != PlayState::kPlaying &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(held.transport().state(), PlayState::kPlaying);
  EXPECT_TRUE(held.block_handed_back());
}

TEST(TransportToEngine, WithoutARuntimeTheRequestsWait) {
  HeldEngine held;
  TransportRequestQueue queue;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  EXPECT_EQ(send_transport_to_engine(queue, held.engine()), 0u);
  EXPECT_EQ(queue.waiting(), 1u);
  ASSERT_TRUE(held.engine().start());
  EXPECT_EQ(send_transport_to_engine(queue, held.engine()), 1u);
}

AutomationBreakpoint gain_point(std::string track, float value) {
  AutomationBreakpoint breakpoint;
  const NodeId node = daw::audio_graph::track_input_node_id(track);
  breakpoint.target =
      AutomationBreakpointTarget::mixer(AutomationTargetKind::Gain, std::move(track), node);
  breakpoint.value = value;
  return breakpoint;
}

const cmd::QueueAutomation& automation_of(const AudioCommand& command) {
  return std::get<cmd::QueueAutomation>(command.payload);
}

TEST(AutomationTurn, AWholeTurnGoesAsOneCommandAndLeavesRoomForAStop) {
  HeldEngine held;
  ASSERT_TRUE(held.engine().start());
  AutomationOutbox outbox;
  // 500 lanes with a point every 256 frames: three each in a 768-frame turn.
  AutomationTurn turn(outbox, 9000);
  for (std::uint32_t frame = 0; frame < 768; frame += 256) {
    for (int lane = 0; lane < 500; ++lane) {
      turn.add(automation_point_to_change(gain_point("t" + std::to_string(lane), 0.5f), frame,
                                          outbox));
    }
  }
  std::vector<AudioCommand> commands = turn.take_commands();
  ASSERT_EQ(commands.size(), 1u);
  const cmd::QueueAutomation& list = automation_of(commands[0]);
  EXPECT_EQ(list.counted_from, 9000u);
  ASSERT_EQ(list.changes.size(), 1500u);
  // Every point on its own frame, in the order added.
  EXPECT_EQ(list.changes[0].frame_offset, 0u);
  EXPECT_EQ(list.changes[500].frame_offset, 256u);
  EXPECT_EQ(list.changes[1499].frame_offset, 512u);
  // Each track's key text is made once.
  EXPECT_EQ(list.changes[3].key.get(), list.changes[503].key.get());

  for (AudioCommand& command : commands) {
    ASSERT_TRUE(held.engine().send_audio_command(std::move(command)));
  }
  TransportRequestQueue queue;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  EXPECT_EQ(send_transport_to_engine(queue, held.engine()), 1u);
  EXPECT_EQ(queue.waiting(), 0u);
}

TEST(AutomationTurn, AFullListKeepsEveryTargetsLastValue) {
  AutomationOutbox outbox;
  const std::size_t room = daw::scheduler::kMaxAutomationPointsPerTurn;
  const struct {
    std::size_t lanes;
    std::size_t points_each;
    std::size_t commands;
  } cases[] = {
      {100, 50, 1},          // 5000 points of 100 lanes: each lane's last point is kept
      {room + 10, 1, 2},     // more lanes than the list holds: a second list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lanes) + " lanes");
    AutomationTurn turn(outbox, cmd::kFromNextBlock);
    for (std::size_t point = 0; point < c.points_each; ++point) {
      for (std::size_t lane = 0; lane < c.lanes; ++lane) {
        const float value = static_cast<float>(point + 1) / static_cast<float>(c.points_each);
        turn.add(automation_point_to_change(gain_point("t" + std::to_string(lane), value),
                                            static_cast<std::uint32_t>(point), outbox));
      }
    }
    std::vector<AudioCommand> commands = turn.take_commands();
    ASSERT_EQ(commands.size(), c.commands);
    // The last change each lane's key gets is its last point.
    std::map<std::string, const cmd::AutomationChange*> last;
    std::size_t changes = 0;
    for (const AudioCommand& command : commands) {
      for (const cmd::AutomationChange& change : automation_of(command).changes) {
        ASSERT_NE(change.key, nullptr);
        last[*change.key] = &change;
        ++changes;
      }
      EXPECT_LE(automation_of(command).changes.size(), room);
    }
    EXPECT_EQ(last.size(), c.lanes);
    for (const auto& [lane, change] : last) {
      EXPECT_EQ(change->frame_offset, c.points_each - 1) << lane;
      EXPECT_FLOAT_EQ(change->value, daw::scheduler::automation_value_to_gain_db(1.0f)) << lane;
    }
    EXPECT_LE(changes, c.lanes * c.points_each);
  }
}

}  // namespace
}  // namespace korvanel::runtime

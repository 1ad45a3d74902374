// Transport requests and automation handed to the running audio engine: the AudioRuntime on
// the fake audio device, whose thread waits at its start until the test lets it run, so the
// command ring stays full for as long as a test needs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "daw/audio_device/fake_audio_backend.h"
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
using daw::scheduler::AutomationPointEvent;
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

AutomationPointEvent point(AutomationTargetKind kind, std::string track, float value,
                           std::uint32_t offset) {
  AutomationBreakpoint breakpoint;
  breakpoint.target = AutomationBreakpointTarget::mixer(kind, std::move(track), 5);
  breakpoint.value = value;
  return {breakpoint, offset, offset};
}

TEST(TransportToEngine, ABurstOfBreakpointsForOneTargetLeavesRoomForAStop) {
  HeldEngine held;
  ASSERT_TRUE(held.engine().start());
  // A window with a breakpoint on every frame of one gain and a few for one pan: two commands.
  std::vector<AutomationPointEvent> window;
  for (std::uint32_t frame = 0; frame < 512; ++frame) {
    window.push_back(
        point(AutomationTargetKind::Gain, "t1", static_cast<float>(frame) / 512.0f, frame));
    if (frame % 100 == 0) window.push_back(point(AutomationTargetKind::Pan, "t1", 0.25f, frame));
  }
  EXPECT_EQ(send_automation_to_engine(window, held.engine()), 0u);
  TransportRequestQueue queue;
  queue.push(TransportNotice::plain(TransportNoticeKind::Stop));
  EXPECT_EQ(send_transport_to_engine(queue, held.engine()), 1u);
  EXPECT_EQ(queue.waiting(), 0u);
}

TEST(AutomationWindow, KeepsTheLastValueOfEachTarget) {
  AutomationBreakpoint plugin;
  plugin.target = AutomationBreakpointTarget::plugin_param(9, 0, 0, 3);
  AutomationBreakpoint other_param = plugin;
  other_param.target.param_id = 4;
  const std::vector<AutomationPointEvent> window = {
      point(AutomationTargetKind::Gain, "t1", 0.1f, 0),
      point(AutomationTargetKind::Pan, "t1", 0.0f, 1),
      {plugin, 2, 2},
      point(AutomationTargetKind::Gain, "t2", 0.3f, 3),
      point(AutomationTargetKind::Gain, "t1", 0.9f, 4),
      {other_param, 5, 5},
      {plugin, 6, 6},
      point(AutomationTargetKind::Pan, "t1", 1.0f, 7),
  };
  std::vector<AudioCommand> commands;
  automation_window_commands(window, commands);
  // t2's gain, t1's gain at 4, the other parameter, the parameter at 6, t1's pan at 7.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(std::get<cmd::SetVolume>(commands[0].payload).frame_offset, 3u);
  EXPECT_EQ(std::get<cmd::SetVolume>(commands[1].payload).frame_offset, 4u);
  EXPECT_EQ(std::get<cmd::SetPluginParameter>(commands[2].payload).parameter, 4u);
  EXPECT_EQ(std::get<cmd::SetPluginParameter>(commands[3].payload).sample_offset, 6u);
  EXPECT_FLOAT_EQ(std::get<cmd::SetPan>(commands[4].payload).pan, 1.0f);
  EXPECT_EQ(std::get<cmd::SetPan>(commands[4].payload).frame_offset, 7u);
}

}  // namespace
}  // namespace korvanel::runtime

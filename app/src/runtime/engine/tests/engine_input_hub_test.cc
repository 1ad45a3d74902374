// The engine turn and the track inputs' hub: a new output stream reopens the inputs at its
// rate, and every turn drops the fan-out registrations nobody wants any more.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "korvanel/runtime/engine/engine_thread.h"
#include "korvanel/runtime/input_hub.h"
#include "recording_midi_output_backend.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;

// The only output offers 48000 Hz, so an opened output stream runs at a rate different from the
// hub's starting 44100.
std::shared_ptr<FakeAudioBackend> fake_devices() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true},
                     {"Box", AudioDeviceDirection::Input, 2, {}, true}};
  options.pace = 500us;
  return std::make_shared<FakeAudioBackend>(std::move(options));
}

// The factory's hub is built at 44100 Hz; the tests check whether a turn moves it to the output
// stream's 48000.
class EngineInputHubTest : public ::testing::Test {
 protected:
  EngineInputHubTest()
      : backend(fake_devices()),
        audio(korvanel::testing::fake_backend_factory(*backend)),
        factory(std::make_shared<RealMixerInputSourceFactory>(make_input_hub(backend, 44100))) {}

  // The loop is given its own sender, so it ends only on Shutdown, which the test sends through
  // its copy.
  void make_loop() {
    ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
    sender = channel.sender;
    EngineThreadArgs args;
    args.events = [](BackendEvent) {};
    args.commands = std::move(channel.receiver);
    args.own_sender = channel.sender;
    args.audio = audio;
    args.input_factory = factory;
    args.midi_backend = [] {
      return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
    };
    loop = std::make_unique<EngineLoop>(std::move(args));
  }
  // Number of fan-out registrations in the hub, read under its lock.
  std::size_t registrations() { return (**factory->hub()->lock()).iter_entries().size(); }

  const std::string box = daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Box");
  std::shared_ptr<FakeAudioBackend> backend;
  AudioEngineState audio;
  std::shared_ptr<RealMixerInputSourceFactory> factory;
  EngineCommandSender sender;
  std::unique_ptr<EngineLoop> loop;
};

// The first turn that sees a newly started output stream clears the active keys and every
// registration and moves the hub to 48000. A key prepared after that registers on the next turn.
TEST_F(EngineInputHubTest, ANewOutputStreamReopensTheInputsAtItsRate) {
  // t1 is both prepared and marked active, so the reopen has keys to clear.
  ASSERT_TRUE(factory->capture_input_keys_prepare("t1", InputKey{box, 0, 2}));
  (**factory->active_input_keys().lock())["t1"] = InputKey{box, 0, 2};
  ASSERT_TRUE(audio.start());
  make_loop();
  ASSERT_TRUE(loop->run_turn());
  EXPECT_TRUE(factory->active_input_keys().lock_ignoring_poison()->empty());
  EXPECT_EQ(registrations(), 0u);
  EXPECT_EQ((**factory->hub()->lock()).engine_sample_rate(), 48000u);

  // The same stream on later turns changes nothing.
  ASSERT_TRUE(factory->capture_input_keys_prepare("t1", InputKey{box, 0, 2}));
  // Same stream as before, so this turn only registers t1's key; the stream stays at 48000.
  ASSERT_TRUE(loop->run_turn());
  EXPECT_EQ(registrations(), 1u);
  EXPECT_EQ(backend->last_stream()->format().sample_rate, 48000u);
  // The turn that takes Shutdown returns false, and finish is called after it.
  ASSERT_FALSE(sender.send(engine_command::Shutdown{}));
  EXPECT_FALSE(loop->run_turn());
  loop->finish();
}

// With no output started the hub keeps 44100. Once the capture keys are cleared, the next turn
// removes the registration and its stream.
TEST_F(EngineInputHubTest, EveryTurnDropsTheRegistrationsNoKeyWants) {
  make_loop();  // no engine running: the rate stays
  ASSERT_TRUE(factory->capture_input_keys_prepare("t1", InputKey{box, 1, 1}));
  ASSERT_TRUE(loop->run_turn());
  EXPECT_EQ(registrations(), 1u);
  factory->capture_input_keys_clear();
  ASSERT_TRUE(loop->run_turn());
  EXPECT_EQ(registrations(), 0u);
  EXPECT_EQ((**factory->hub()->lock()).stream_count(), 0u);
  EXPECT_EQ((**factory->hub()->lock()).engine_sample_rate(), 44100u);
  // The thread reads the same input port table the configuration publishes.
  EXPECT_EQ(loop->input_port_table(), audio.input_port_table());
  ASSERT_FALSE(sender.send(engine_command::Shutdown{}));
  EXPECT_FALSE(loop->run_turn());
  loop->finish();
}

}  // namespace
}  // namespace korvanel::runtime

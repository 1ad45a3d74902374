// The instrument creation heard on the private JACK server of the test run (dummy driver,
// 48 kHz): our test synth created through the registered command on an instrument track that
// had a hardware input, notes played through the engine, and a recorder client measuring the
// pitch (zero crossings) and the level. Created again under the same id, the new synth takes
// over and the track still plays.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "creation_rig.h"
#include "daw/audio_device/system_audio_backend.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"
#include "position_sine.h"

namespace korvanel::interface::plugin_creation {
namespace {

using daw::midi::MidiMessage;
using korvanel::testing::CreationRig;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;
using korvanel::testing::rms;

constexpr double kRate = 48000.0;

// The frequency a sine shows by its sign changes.
double zero_crossing_hz(const std::vector<float>& block) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < block.size(); ++i) {
    if ((block[i - 1] < 0.0f) != (block[i] < 0.0f)) ++crossings;
  }
  return block.empty() ? 0.0 : crossings * kRate / (2.0 * static_cast<double>(block.size()));
}

struct Heard {
  double level = 0;
  double hz = 0;
};

// A quarter second let pass, then half a second measured.
Heard listen(JackRecorder& recorder) {
  (void)recorder.next(48000 / 4);
  const std::vector<float> block = recorder.next(48000 / 2);
  return {rms(block), zero_crossing_hz(block)};
}

TEST(InstrumentCreationOnJack, TheCreatedSynthPlaysItsNotesAndReplacesItselfUnderTheSameId) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  // A hardware input on the track before it gets its instrument: a 1500 Hz sine.
  JackSignalPlayer sine("kvl-create-sine", {{0.25f, 1500.0}, {0.25f, 1500.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-create-recorder", 48000 * 30);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  auto backend = std::make_shared<daw::audio_device::SystemAudioBackend>();
  CreationRig rig(std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()),
                  backend);
  const daw::Status started = rig.audio->start();
  ASSERT_TRUE(started) << started.error();
  const std::string device = daw::audio_device::audio_device_id(
      daw::audio_device::AudioDeviceDirection::Input, "kvl-create-sine");
  (**rig.audio->input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
      "sine-in", "Sine", protocol::StereoPortLayout{},
      routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  const std::vector<std::string> outputs =
      korvanel::testing::engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);

  const auto input = rig.harness.call(
      "set_track_input",
      R"({"args":{"trackId":"t-keys","input":{"kind":"inputPort","inputPortId":"sine-in"}}})");
  ASSERT_TRUE(input.resolved()) << input.error();
  const Heard through_input = listen(recorder);
  ASSERT_GT(through_input.level, 0.02) << "the input does not reach the output";
  EXPECT_NEAR(through_input.hz, 1500.0, 45.0);
  ASSERT_TRUE(rig.inputs->active_input_keys().lock().value()->contains("t-keys"));

  // The instrument takes the track: its input runtime goes, and the synth is all that sounds.
  const auto created = rig.create_synth("t-keys", "lead");
  ASSERT_TRUE(created.resolved()) << created.error();
  EXPECT_FALSE(rig.inputs->active_input_keys().lock().value()->contains("t-keys"));
  EXPECT_LT(listen(recorder).level, 0.001) << "silent until a note plays";
  rig.send_note("lead", MidiMessage::note_on(0, 69, 100));  // A4, 440 Hz
  const Heard a4 = listen(recorder);
  EXPECT_NEAR(a4.hz, 440.0, 13.0);
  // The synth's sine of peak 0.2 (RMS 0.141) through a strip no command has set yet.
  EXPECT_NEAR(a4.level, 0.1414, 0.01);
  rig.send_note("lead", MidiMessage::note_off(0, 69, 0));
  EXPECT_LT(listen(recorder).level, 0.001);

  // The same id again: a new synth in the old one's place, still the track's sound.
  const auto again = rig.create_synth("t-keys", "lead");
  ASSERT_TRUE(again.resolved()) << again.error();
  EXPECT_EQ(again.json(), R"("lead")");
  EXPECT_EQ(rig.panic->size(), 1u);
  rig.send_note("lead", MidiMessage::note_on(0, 81, 100));  // A5, 880 Hz
  const Heard a5 = listen(recorder);
  EXPECT_NEAR(a5.hz, 880.0, 26.0);
  EXPECT_NEAR(a5.level, a4.level, 0.2 * a4.level);
  rig.stop_engine();
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation

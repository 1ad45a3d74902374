// The mirror's strip push on the real audio path, over the private JACK server of the test run
// (dummy driver, 48 kHz): a libjack client's sine plays through an audio track's hardware
// input, and a batch that sets the master gain to -6 dB changes the level a second libjack
// client records from our outputs by that much.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/json/io.h"
#include "daw/mixer/meter_registry.h"
#include "derivation_support.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "recording_midi_output_backend.h"

namespace korvanel::interface::mirror_commands {
namespace {

using daw::audio_device::AudioDeviceDirection;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;

double rms_db(const std::vector<float>& block) {
  double energy = 0.0;
  for (const float sample : block)
    energy += static_cast<double>(sample) * sample;
  return 10.0 * std::log10(energy / static_cast<double>(block.size()));
}

TEST(MirrorOnJack, AMasterGainBatchChangesTheRecordedLevelBySixDecibels) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  JackSignalPlayer sine("kvl-mirror-sine", {{0.25f, 440.0}, {0.25f, 440.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-mirror-recorder", 48000 * 30);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  const auto rows = korvanel::testing::test_table<2>({
      dispatch::declared<kProjectMirrorApplyDelta>("mirror"),
      dispatch::declared<kProjectMirrorInstallSnapshot>("mirror"),
  });
  korvanel::testing::CommandHarness harness(rows);
  runtime::AudioEngineState audio = runtime::create_engine_registries();
  ASSERT_TRUE(audio.start());
  harness.manage(std::make_shared<runtime::AudioEngineState>(audio));
  harness.manage(std::make_shared<mirror::ProjectMirrorState>());
  harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  auto engine = harness.manage(std::make_shared<runtime::Engine>());
  engine->start(
      {[](runtime::BackendEvent) {}, std::nullopt, audio,
       [] { return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>(); }});

  const auto installed = harness.call(
      "project_mirror_install_snapshot",
      R"({"protocolVersion":2,"projectSessionId":"session-1","revision":0,"project":)" +
          mirror::testing::fixture_text() + "}");
  ASSERT_TRUE(installed.resolved()) << installed.error();

  // Track C listens to the sine client.
  const std::string device =
      daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "kvl-mirror-sine");
  (**audio.input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
      "sine-in", "Sine", protocol::StereoPortLayout{},
      routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  device_commands::RealMixerInputSourceFactory factory(
      runtime::make_input_hub(std::make_shared<daw::audio_device::SystemAudioBackend>(), 48000));
  daw::mixer::MeterRegistry meters;
  plugin_instances::PluginInstanceMap instances;
  ASSERT_TRUE(device_commands::set_track_input_body(
      {"C", project::InputPortInput{"sine-in"}, "audio", std::nullopt}, audio, meters, instances,
      factory));

  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);
  (void)recorder.next(48000 / 2);  // the input ring fills and its fade-in passes
  const double before = rms_db(recorder.next(48000));
  ASSERT_GT(before, -40.0) << "the sine does not reach the outputs";

  mirror::ProjectMirror page = mirror::testing::fixture_mirror();
  const std::string master = daw::json::to_compact(page.project()->model.master_bus);
  std::string quieter = master;
  quieter.insert(quieter.size() - 1, R"(,"gainDb":-6.0)");
  const mirror::ProjectDeltaBatch batch =
      mirror::testing::batch_of(mirror::testing::list({mirror::testing::field_change(
          "masterBus", mirror::testing::given(master), mirror::testing::given(quieter))}));
  const auto applied = harness.call("project_mirror_apply_delta",
                                    R"({"batch":)" + daw::json::to_compact(batch) + "}");
  ASSERT_TRUE(applied.resolved()) << applied.error();
  (void)recorder.next(48000 / 4);
  const double after = rms_db(recorder.next(48000));
  EXPECT_NEAR(after - before, 20.0 * std::log10(std::pow(10.0, -6.0 / 20.0)), 0.1);

  engine->take_and_stop();
}

}  // namespace
}  // namespace korvanel::interface::mirror_commands

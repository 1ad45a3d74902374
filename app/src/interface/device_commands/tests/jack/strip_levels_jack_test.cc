// Strip commands heard on the private JACK server of the test run (dummy driver, 48 kHz): a
// test client's sine routed into a track by set_track_input, then the track's gain, its mute,
// the master gain and a folder bus route change the level a recorder client measures by the
// expected factor.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/mixer/meter_registry.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::interface::device_commands {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;

double rms(const std::vector<float>& block) {
  double energy = 0.0;
  for (float sample : block) energy += static_cast<double>(sample) * sample;
  return block.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(block.size()));
}

class StripLevelsOnJack {
 public:
  explicit StripLevelsOnJack(JackRecorder& recorder) : recorder_(recorder) {}

  // The level once the change has settled: a quarter second let pass, then half a second.
  double level_after(const char* name, const std::string& json) {
    const auto answer = harness.call(name, json);
    EXPECT_TRUE(answer.resolved()) << name << ": " << answer.error();
    (void)recorder_.next(48000 / 4);
    return rms(recorder_.next(48000 / 2));
  }

  korvanel::testing::CommandHarness harness;

 private:
  JackRecorder& recorder_;
};

TEST(StripLevelsOnJack, GainMuteMasterAndFolderRouteChangeTheRecordedLevel) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  JackSignalPlayer sine("kvl-strip-sine", {{0.25f, 440.0}, {0.25f, 440.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-strip-recorder", 48000 * 30);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  StripLevelsOnJack rig(recorder);
  auto& harness = rig.harness;
  auto backend = std::make_shared<daw::audio_device::SystemAudioBackend>();
  auto audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()));
  harness.manage(std::make_shared<daw::mixer::MeterRegistry>());
  harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  harness.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
      runtime::make_input_hub(backend, 48000)));
  const daw::Status started = audio->start();
  ASSERT_TRUE(started) << started.error();
  const std::string device = daw::audio_device::audio_device_id(AudioDeviceDirection::Input,
                                                                "kvl-strip-sine");
  (**audio->input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
      "sine-in", "Sine", protocol::StereoPortLayout{},
      routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);

  ASSERT_GT(rig.level_after(
                "set_track_input",
                R"({"args":{"trackId":"t1","input":{"kind":"inputPort","inputPortId":"sine-in"}}})"),
            0.02)
      << "the sine does not reach the output";
  // The reference: the strip at 0 dB once a strip value has been set (the centre pan of the
  // constant-power law applies from then on).
  const double unity = rig.level_after("set_track_gain", R"({"trackId":"t1","gainDb":0})");
  ASSERT_GT(unity, 0.02);
  struct Step {
    const char* name;
    const char* json;
    double factor;  // against the unity level
  };
  const Step steps[] = {
      {"set_track_gain", R"({"trackId":"t1","gainDb":-6})", 0.501},
      {"set_track_gain", R"({"trackId":"t1","gainDb":0})", 1.0},
      {"set_master_gain_db", R"({"gainDb":-6})", 0.501},
      {"set_master_gain_db", R"({"gainDb":0})", 1.0},
      // Into folder bus 2, whose own gain then halves it.
      {"set_track_folder_bus", R"({"trackId":"t1","folderIndex":2})", 1.0},
      {"set_folder_bus_gain", R"({"folderIndex":2,"gainDb":-6})", 0.501},
      // Back to the master, past the folder's gain.
      {"set_track_folder_bus", R"({"trackId":"t1"})", 1.0},
      {"set_track_mute", R"({"trackId":"t1","mute":true})", 0.0},
      {"set_track_mute", R"({"trackId":"t1","mute":false})", 1.0},
  };
  for (const Step& step : steps) {
    const double level = rig.level_after(step.name, step.json);
    EXPECT_NEAR(level / unity, step.factor, 0.05) << step.name << " " << step.json;
  }
}

}  // namespace
}  // namespace korvanel::interface::device_commands

// Strip commands heard on the private JACK server of the test run (dummy driver, 48 kHz): a
// test client's sine routed into a track by set_track_input, then the track's gain, its mute,
// the master gain and a folder bus route change the level a recorder client measures by the
// expected factor; solo, mute, a send and a folder round trip leave a fresh strip at the level
// it started with.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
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

// The median of the block's 0.1 s pieces: a period the loaded machine dropped on the way
// does not count.
double median_rms(const std::vector<float>& block) {
  constexpr std::size_t kPiece = 4800;
  std::vector<double> levels;
  for (std::size_t at = 0; at + kPiece <= block.size(); at += kPiece) {
    levels.push_back(rms({block.begin() + static_cast<std::ptrdiff_t>(at),
                          block.begin() + static_cast<std::ptrdiff_t>(at + kPiece)}));
  }
  if (levels.empty()) return 0.0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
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

  // The same, robust against a dropped period: settled for a fifth of a second, then the
  // median of four tenths of a second.
  double settled_level_after(const char* name, const std::string& json) {
    const auto answer = harness.call(name, json);
    EXPECT_TRUE(answer.resolved()) << name << " " << json << ": " << answer.error();
    (void)recorder_.next(48000 / 5);
    return median_rms(recorder_.next(48000 * 4 / 10));
  }

  korvanel::testing::CommandHarness harness;

 private:
  JackRecorder& recorder_;
};

// An engine started over the JACK server, the sine client's two ports as input port
// "sine-in", our first output recorded.
void start_engine_on_sine(korvanel::testing::CommandHarness& harness, JackRecorder& recorder,
                          const char* sine_client) {
  auto backend = std::make_shared<daw::audio_device::SystemAudioBackend>();
  auto audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()));
  harness.manage(std::make_shared<daw::mixer::MeterRegistry>());
  harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  harness.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
      runtime::make_input_hub(backend, 48000)));
  const daw::Status started = audio->start();
  ASSERT_TRUE(started) << started.error();
  const std::string device =
      daw::audio_device::audio_device_id(AudioDeviceDirection::Input, sine_client);
  (**audio->input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
      "sine-in", "Sine", protocol::StereoPortLayout{},
      routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);
}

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
  ASSERT_NO_FATAL_FAILURE(start_engine_on_sine(harness, recorder, "kvl-strip-sine"));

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

// A fresh strip plays at unity pan factors until a pan is applied to it. Solo and unsolo,
// mute and unmute, a send that comes and goes and a plan change of the track's output must
// leave it there, in whatever order they come: only the strip's own settings set its level.
TEST(StripLevelsOnJack, SoloMuteSendsAndPlanChangesLeaveAFreshStripAtItsLevel) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  constexpr float kSine = 0.25f;
  JackSignalPlayer sine("kvl-fresh-sine", {{kSine, 440.0}, {kSine, 440.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-fresh-recorder", 48000 * 120);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());
  StripLevelsOnJack rig(recorder);
  ASSERT_NO_FATAL_FAILURE(start_engine_on_sine(rig.harness, recorder, "kvl-fresh-sine"));

  constexpr double kAny = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    const char* name;
    const char* args;  // after "trackId"
    double factor;     // against the fresh level; kAny: not checked
  };
  struct Order {
    const char* what;
    std::vector<Step> steps;
  };
  const Step solo{"set_track_solo", R"("solo":true)", 1.0};
  const Step unsolo{"set_track_solo", R"("solo":false)", 1.0};
  const Step mute{"set_track_mute", R"("mute":true)", 0.0};
  const Step unmute{"set_track_mute", R"("mute":false)", 1.0};
  const Step send_on{"set_track_send", R"("sends":[[1,0,true]])", kAny};
  const Step send_off{"set_track_send", R"("sends":[])", 1.0};
  const Step to_folder{"set_track_folder_bus", R"("folderIndex":2)", 1.0};
  const Step to_master{"set_track_folder_bus", R"("folderIndex":null)", 1.0};
  const std::vector<Order> orders = {
      {"solo, unsolo", {solo, unsolo}},
      {"mute, unmute", {mute, unmute}},
      {"mute, solo, unmute, unsolo", {mute, {solo.name, solo.args, 0.0}, unmute, unsolo}},
      {"solo, mute, unsolo, unmute", {solo, mute, {unsolo.name, unsolo.args, 0.0}, unmute}},
      {"a send on and off, then solo and unsolo", {send_on, send_off, solo, unsolo}},
      {"solo, a send on and off, unsolo", {solo, send_on, send_off, unsolo}},
      {"a folder round trip, solo, unsolo", {to_folder, to_master, solo, unsolo}},
      {"solo, a folder round trip, unsolo, solo", {solo, to_folder, to_master, unsolo, solo}},
  };
  // Unity pan factors: the recorded sine's level is the input's, 0.25 / sqrt(2).
  const double unity = kSine / std::sqrt(2.0);
  int index = 0;
  for (const Order& order : orders) {
    const std::string track = "fresh" + std::to_string(index++);
    const std::string id = R"({"trackId":")" + track + R"(",)";
    const double fresh = rig.settled_level_after(
        "set_track_input",
        R"({"args":{"trackId":")" + track +
            R"(","input":{"kind":"inputPort","inputPortId":"sine-in"}}})");
    EXPECT_NEAR(fresh / unity, 1.0, 0.03) << order.what << ": the fresh strip is not at unity";
    for (const Step& step : order.steps) {
      const double level = rig.settled_level_after(step.name, id + step.args + "}");
      if (!std::isnan(step.factor)) {
        EXPECT_NEAR(level / unity, step.factor, 0.03)
            << order.what << ", after " << step.name << " " << step.args;
      }
    }
    // Quiet again for the next order.
    (void)rig.settled_level_after("set_track_solo", id + R"("solo":false})");
    const double gone = rig.settled_level_after(
        "remove_track_input_runtime",
        R"({"args":{"trackId":")" + track + R"(","trackKind":"audio"}})");
    ASSERT_LT(gone, 1e-4) << order.what << ": the track still plays after its input left";
  }
}

}  // namespace
}  // namespace korvanel::interface::device_commands

// The device commands through the command table on the private JACK server of the test run
// (dummy driver, 48 kHz): the device lists see the server and, when forced, a client started
// after the first listing; the metronome switched on and the transport played give clicks a
// recorder client hears one beat apart while the reported position rises.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/device_list_cache.h"
#include "daw/audio_device/system_audio_backend.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "recording_midi_output_backend.h"

namespace korvanel::interface::device_commands {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;

// Both conditions must hold, or each test here skips instead of failing.
bool jack_run() {
  return korvanel::testing::private_jack_server_configured() &&
         daw::audio_device::jack_server_answers();
}

// Failures are EXPECTs that name the command, so the JSON of a failed reply is still returned to
// the caller's checks.
std::string answer(korvanel::testing::CommandHarness& harness, const char* name,
                   const std::string& json = "{}") {
  const korvanel::testing::CallAnswer reply = harness.call(name, json);
  EXPECT_TRUE(reply.resolved()) << name << ": " << reply.error();
  return reply.json();
}

// The lists come through AudioDeviceListCache, so a listing repeats what was first cached until a
// call passes "force":true.
TEST(DeviceCommandsOnJack, TheListsShowTheServerAndAForcedCallSeesANewClient) {
  if (!jack_run()) GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  korvanel::testing::CommandHarness harness;
  harness.manage(std::make_shared<daw::audio_device::AudioDeviceListCache>(
      std::make_shared<daw::audio_device::SystemAudioBackend>()));

  const std::string outputs = answer(harness, "audio_list_devices");
  EXPECT_NE(outputs.find(R"("name":"system")"), std::string::npos) << outputs;
  const std::string inputs = answer(harness, "audio_list_input_devices");
  EXPECT_NE(inputs.find(R"("name":"system")"), std::string::npos) << inputs;

  // A client with output ports is an input device; the cached lists do not know it yet.
  JackSignalPlayer player("kvl-list-client", {{0.1f, 0.0}, {0.1f, 0.0}});
  ASSERT_TRUE(player.ok());
  ASSERT_TRUE(player.activate());
  // The unforced listing must match the first one byte for byte, even though a new client now
  // exists.
  EXPECT_EQ(answer(harness, "audio_list_input_devices"), inputs);
  const std::string forced = answer(harness, "audio_list_input_devices", R"({"force":true})");
  EXPECT_NE(forced.find(R"("name":"kvl-list-client")"), std::string::npos) << forced;
}

// An onset is a sample above 1e-4 in magnitude that follows at least 2400 quiet samples (0.05 s at
// 48 kHz). quiet starts at 2400, so a click at frame 0 counts. Short dips inside one click add no
// onsets. Example: loud at 0–10, quiet 11–12010, loud at 12011 gives onsets {0, 12011}.
std::vector<std::size_t> click_onsets(const std::vector<float>& mono) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = 2400;
  for (std::size_t f = 0; f < mono.size(); ++f) {
    if (std::abs(mono[f]) > 1e-4f) {
      if (quiet >= 2400) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

TEST(DeviceCommandsOnJack, TheMetronomeClicksOneBeatApartWhileThePositionRises) {
  if (!jack_run()) GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  // Room for 10 s at 48 kHz, far more than the roughly 2 s recorded after play.
  JackRecorder recorder("kvl-metronome-recorder", 48000 * 10);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  korvanel::testing::CommandHarness harness;
  auto audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()));
  // The audio engine must be running before the Engine is started on it.
  const daw::Status started = audio->start();
  ASSERT_TRUE(started) << started.error();
  auto engine = harness.manage(std::make_shared<runtime::Engine>());
  runtime::EngineStartOptions options;
  options.events = [](runtime::BackendEvent) {};
  options.audio = *audio;
  // A recording MIDI fake stands in for the MIDI output.
  options.midi_backend = [] {
    return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
  };
  engine->start(std::move(options));

  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  // The recorder hears only the engine's first output; the sleep gives the server time to apply
  // the connection before the metronome starts.
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);
  std::this_thread::sleep_for(50ms);

  // 240 bpm: a click every 12000 frames.
  EXPECT_EQ(answer(harness, "metronome_set_enabled",
                   R"({"enabled":true,"bpm":240,"beatsPerBar":4})"),
            "null");
  // Read before play, so the later rise is measured from this point.
  const std::uint64_t before = std::stoull(answer(harness, "audio_position_samples"));
  EXPECT_EQ(answer(harness, "audio_transport_play", R"({"startBeat":0,"bpm":240})"), "null");
  // Only samples recorded after play answered are searched for clicks.
  const std::size_t from = recorder.recorded();
  // 96000 more frames is about 8 beats at 12000 frames each, which covers the 5 onsets checked
  // below.
  const std::size_t wanted = from + 48000 * 2;
  // The deadline bounds the wait if the server stops running the recorder; the ASSERT below then
  // reports it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::vector<std::uint64_t> positions;
  while (recorder.recorded() < wanted && std::chrono::steady_clock::now() < deadline) {
    positions.push_back(std::stoull(answer(harness, "audio_position_samples")));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(recorder.recorded(), wanted) << "the server stopped running our client";
  ASSERT_GE(positions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // The last reading must be more than one second of samples past the reading taken before play.
  EXPECT_GT(positions.back(), before + 48000);

  const std::vector<float> all = recorder.samples();
  const std::vector<float> mono(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  const std::vector<std::size_t> onsets = click_onsets(mono);
  ASSERT_GE(onsets.size(), 5u);
  // Each of the first four gaps must be within 1024 frames of 12000, which is 60 / 240 s at 48000
  // Hz.
  for (std::size_t i = 1; i < 5; ++i) {
    const auto gap = static_cast<long>(onsets[i] - onsets[i - 1]);
    // A cycle the server ran without us shifts what follows by a period.
    EXPECT_LE(std::abs(gap - 12000), 1024) << "click " << i;
  }
  // Stops the engine before the harness and the recorder go out of scope.
  engine->take_and_stop();
}

}  // namespace
}  // namespace korvanel::interface::device_commands

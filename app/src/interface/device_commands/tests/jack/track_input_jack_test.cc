// A track's hardware input over the private JACK server of the test run (dummy driver,
// 48 kHz): a libjack client playing a sine is an input device to RtAudio, a track listening
// to it plays the sine, its meter readings rise in the page's "audio:meter-update" events,
// and a second libjack client recording our outputs hears it. A second track on the same
// device comes and goes without silencing the first; removing the first silences it. Tracks
// routed the moment an engine has started are heard, engine after engine.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/mixer/meter_registry.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/runtime/engine/engine.h"
#include "recording_emitter.h"
#include "recording_midi_output_backend.h"

namespace korvanel::interface::device_commands {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;
using korvanel::testing::JackSignalPlayer;

constexpr double kSineHz = 440.0;
constexpr float kSineLevel = 0.5f;

bool lists_input(daw::audio_device::AudioBackend& backend, const std::string& id) {
  auto inputs = backend.enumerate_devices(AudioDeviceDirection::Input);
  if (!inputs) return false;
  for (const auto& device : *inputs) {
    if (device.id == id) return true;
  }
  return false;
}

// The block sounds like the sine: loud enough, and crossing zero about twice per period.
void expect_sine(const std::vector<float>& block, const char* when) {
  ASSERT_FALSE(block.empty()) << when << ": the server stopped running the recorder";
  double energy = 0.0;
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    energy += static_cast<double>(block[i]) * block[i];
    if (i > 0 && (block[i - 1] < 0.0f) != (block[i] < 0.0f)) ++crossings;
  }
  const double rms = std::sqrt(energy / static_cast<double>(block.size()));
  const double seconds = static_cast<double>(block.size()) / 48000.0;
  EXPECT_GT(rms, 0.05) << when;
  EXPECT_NEAR(static_cast<double>(crossings) / seconds, 2.0 * kSineHz, 0.1 * 2.0 * kSineHz) << when;
}

void expect_silence(const std::vector<float>& block, const char* when) {
  ASSERT_FALSE(block.empty()) << when << ": the server stopped running the recorder";
  float peak = 0.0f;
  for (float sample : block)
    peak = std::max(peak, std::abs(sample));
  EXPECT_LT(peak, 1e-4f) << when;
}

// The loudest left peak that the meter events since the last call reported for `key`; -120
// when none did.
double loudest_reading(korvanel::testing::RecordingEmitter& events, const std::string& key) {
  double loudest = -120.0;
  const std::string marker = R"({"key":")" + key + R"(","peakLDb":)";
  for (const auto& event : events.take()) {
    if (event.name != "audio:meter-update") continue;
    const std::size_t at = event.payload.find(marker);
    if (at == std::string::npos) continue;
    loudest = std::max(loudest, std::stod(event.payload.substr(at + marker.size())));
  }
  return loudest;
}

protocol::SetTrackInputArgs listening(std::string track) {
  return {std::move(track), project::InputPortInput{"sine-in"}, "audio", std::nullopt};
}

TEST(TrackInputOnJack, ATrackListeningToASineClientPlaysItAndKeepsItWhileAnotherComesAndGoes) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  // The same sine on two ports: to RtAudio a two-channel input device.
  JackSignalPlayer sine("kvl-sine", {{kSineLevel, kSineHz}, {kSineLevel, kSineHz}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  JackRecorder recorder("kvl-input-recorder", 48000 * 30);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  const std::string device =
      daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "kvl-sine");
  auto backend = std::make_shared<daw::audio_device::SystemAudioBackend>();
  ASSERT_TRUE(lists_input(*backend, device)) << "RtAudio does not list the sine client";

  runtime::AudioEngineState audio = runtime::create_engine_registries();
  const daw::Status started = audio.start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(audio.current_sample_rate(), 48000u);
  // What the engine configuration publishes for a stereo input port on the device.
  (**audio.input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
      "sine-in", "Sine", protocol::StereoPortLayout{},
      routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  RealMixerInputSourceFactory factory(runtime::make_input_hub(backend, 48000));
  auto meters = std::make_shared<daw::mixer::MeterRegistry>();
  auto events = std::make_shared<korvanel::testing::RecordingEmitter>();
  auto meter_worker = daw::mixer::spawn_meter_emit_worker(meters, events);
  plugin_instances::PluginInstanceMap instances;

  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);

  expect_silence(recorder.next(48000 / 4), "before any track listens");

  (void)events->take();
  ASSERT_TRUE(set_track_input_body(listening("t1"), audio, *meters, instances, factory));
  ASSERT_EQ((**factory.hub()->lock()).stream_count(), 1u) << "the input stream did not open";
  (void)recorder.next(48000 / 2);  // the ring fills and the fade-in passes
  (void)events->take();
  expect_sine(recorder.next(48000), "one track");
  // A 0.5 sine peaks at about -6 dB.
  EXPECT_GT(loudest_reading(*events, "track:t1"), -12.0);

  // A second track on the same device and port, then its removal and the engine turns' sync.
  ASSERT_TRUE(set_track_input_body(listening("t2"), audio, *meters, instances, factory));
  (void)recorder.next(48000 / 4);
  ASSERT_TRUE(remove_track_input_runtime_body({"t2", protocol::InputTrackKind::audio}, audio,
                                              instances, factory));
  for (int turn = 0; turn < 10; ++turn) {
    (void)factory.sync_fanout();
    std::this_thread::sleep_for(16ms);
  }
  EXPECT_EQ((**factory.hub()->lock()).stream_count(), 1u);
  expect_sine(recorder.next(48000), "after the second track left");

  ASSERT_TRUE(remove_track_input_runtime_body({"t1", protocol::InputTrackKind::audio}, audio,
                                              instances, factory));
  (void)recorder.next(48000 / 4);
  (void)events->take();
  expect_silence(recorder.next(48000 / 4), "after the last track left");
  EXPECT_LT(loudest_reading(*events, "track:t1"), -100.0);
  meter_worker->stop();
}

// The median level of the block's 0.1 s pieces: a period a loaded machine dropped does not
// count.
double median_rms(const std::vector<float>& block) {
  constexpr std::size_t kPiece = 4800;
  std::vector<double> levels;
  for (std::size_t at = 0; at + kPiece <= block.size(); at += kPiece) {
    double energy = 0.0;
    for (std::size_t i = at; i < at + kPiece; ++i)
      energy += static_cast<double>(block[i]) * block[i];
    levels.push_back(std::sqrt(energy / static_cast<double>(kPiece)));
  }
  if (levels.empty()) return 0.0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

// As the program runs: the engine thread turns while the audio engine starts, and the page
// routes two tracks to one input port the moment the start has answered. Every engine must
// play both, each heard alone while the other is muted.
TEST(TrackInputOnJack, TracksRoutedRightAfterTheEngineStartsAreHeardInEveryEngine) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  constexpr float kLevel = 0.25f;
  JackSignalPlayer sine("kvl-early-sine", {{kLevel, kSineHz}, {kLevel, kSineHz}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  constexpr int kEngines = 12;
  JackRecorder recorder("kvl-early-recorder", 48000 * 3 * kEngines);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());
  const std::string device =
      daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "kvl-early-sine");
  // A fresh strip plays its input at unity: the recorded level of one track.
  const double one = kLevel / std::sqrt(2.0);

  int heard = 0;
  for (int run = 0; run < kEngines; ++run) {
    SCOPED_TRACE("engine " + std::to_string(run));
    korvanel::testing::CommandHarness harness;
    auto audio = harness.manage(
        std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()));
    harness.manage(std::make_shared<daw::mixer::MeterRegistry>());
    harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
    auto factory = harness.manage(std::make_shared<RealMixerInputSourceFactory>(
        runtime::make_input_hub(std::make_shared<daw::audio_device::SystemAudioBackend>(), 48000)));
    auto engine = harness.manage(std::make_shared<runtime::Engine>());
    engine->set_input_factory(factory);
    runtime::EngineStartOptions options;
    options.events = [](runtime::BackendEvent) {};
    options.audio = *audio;
    options.midi_backend = [] {
      return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
    };
    engine->start(std::move(options));
    (**audio->input_port_table()->lock())["sine-in"] = routing::CompiledInputRoute{
        "sine-in", "Sine", protocol::StereoPortLayout{},
        routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};

    const daw::Status started = audio->start();
    ASSERT_TRUE(started) << started.error();
    for (const char* track : {"t1", "t2"}) {
      const auto answer = harness.call(
          "set_track_input", std::string(R"({"args":{"trackId":")") + track +
                                 R"(","input":{"kind":"inputPort","inputPortId":"sine-in"}}})");
      ASSERT_TRUE(answer.resolved()) << track << ": " << answer.error();
      EXPECT_EQ(answer.json(), "null");
    }

    const std::vector<std::string> outputs = engine_output_ports(recorder.client());
    ASSERT_FALSE(outputs.empty());
    ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()),
              0);
    // Each track alone, the other muted.
    bool both = true;
    for (const auto& [muted, playing] : {std::pair{"t2", "t1"}, std::pair{"t1", "t2"}}) {
      for (const auto& [track, mute] : {std::pair{playing, false}, std::pair{muted, true}}) {
        const auto answer = harness.call(
            "set_track_mute", std::string(R"({"trackId":")") + track + R"(","mute":)" +
                                  (mute ? "true" : "false") + "}");
        ASSERT_TRUE(answer.resolved()) << answer.error();
      }
      (void)recorder.next(48000 / 4);  // the ring fills, the fade-in and the mute pass
      const double level = median_rms(recorder.next(48000 / 2));
      EXPECT_NEAR(level / one, 1.0, 0.05) << playing << " alone";
      both = both && std::abs(level / one - 1.0) < 0.05;
    }
    if (both) ++heard;
    engine->take_and_stop();
  }
  EXPECT_EQ(heard, kEngines) << "engines in which both tracks were heard";
}

}  // namespace
}  // namespace korvanel::interface::device_commands

// A track's hardware input over the private JACK server of the test run (dummy driver,
// 48 kHz): a libjack client playing a sine is an input device to RtAudio, a track listening
// to it plays the sine, and a second libjack client recording our outputs hears it. A second
// track on the same device comes and goes without silencing the first.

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

#include "daw/audio_device/system_audio_backend.h"
#include "jack_test_client.h"
#include "korvanel/interface/device_commands/track_input_commands.h"

namespace korvanel::interface::device_commands {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;

constexpr double kSineHz = 440.0;
constexpr float kSineLevel = 0.5f;

// Plays the same sine on two output ports: to RtAudio a two-channel input device.
class SinePlayer {
 public:
  explicit SinePlayer(const std::string& name) {
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) return;
    left_ = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right_ = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    rate_ = jack_get_sample_rate(client_);
    jack_set_process_callback(client_, &SinePlayer::process, this);
  }
  ~SinePlayer() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  SinePlayer(const SinePlayer&) = delete;
  SinePlayer& operator=(const SinePlayer&) = delete;

  bool ok() const { return client_ != nullptr && left_ != nullptr && right_ != nullptr; }
  bool activate() { return jack_activate(client_) == 0; }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<SinePlayer*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(self.left_, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(self.right_, frames));
    const double step = 2.0 * std::numbers::pi * kSineHz / self.rate_;
    for (jack_nframes_t f = 0; f < frames; ++f) {
      const auto sample = static_cast<float>(kSineLevel * std::sin(self.phase_));
      left[f] = sample;
      right[f] = sample;
      self.phase_ = std::fmod(self.phase_ + step, 2.0 * std::numbers::pi);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* left_ = nullptr;
  jack_port_t* right_ = nullptr;
  double rate_ = 48000.0;
  double phase_ = 0.0;
};

// Records its left input into storage reserved up front.
class Recorder {
 public:
  Recorder(const std::string& name, std::size_t frames) : samples_(frames, 0.0f) {
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Recorder::process, this);
  }
  ~Recorder() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool ok() const { return client_ != nullptr && in_ != nullptr; }
  bool activate() { return jack_activate(client_) == 0; }
  jack_client_t* client() const { return client_; }
  std::string port_name() const { return jack_port_name(in_); }
  std::size_t recorded() const { return written_.load(std::memory_order_acquire); }

  // Waits for `frames` more frames and answers them; empty when the server stopped us.
  std::vector<float> next(std::size_t frames) const {
    const std::size_t from = recorded();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorded() < from + frames && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (recorded() < from + frames) return {};
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from),
            samples_.begin() + static_cast<std::ptrdiff_t>(from + frames)};
  }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<Recorder*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self.in_, frames));
    const std::size_t at = self.written_.load(std::memory_order_relaxed);
    const std::size_t count = std::min<std::size_t>(frames, self.samples_.size() - at);
    std::copy_n(in, count, self.samples_.begin() + static_cast<std::ptrdiff_t>(at));
    self.written_.store(at + count, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::vector<float> samples_;
  std::atomic<std::size_t> written_{0};
};

std::vector<std::string> engine_output_ports(jack_client_t* client) {
  std::vector<std::string> names;
  const char** ports =
      jack_get_ports(client, "^korvanel[^:]*:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) {
    if (std::string_view(*port).starts_with("korvanel-probe")) continue;
    names.emplace_back(*port);
  }
  jack_free(static_cast<void*>(ports));
  return names;
}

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

commands::SetTrackInputArgs listening(std::string track) {
  return {std::move(track), project::InputPortInput{"sine-in"}, "audio", std::nullopt};
}

TEST(TrackInputOnJack, ATrackListeningToASineClientPlaysItAndKeepsItWhileAnotherComesAndGoes) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  SinePlayer sine("kvl-sine");
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  Recorder recorder("kvl-input-recorder", 48000 * 30);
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
      "sine-in", "Sine", commands::StereoPortLayout{},
      routing::ResolvedInputPort{device, routing::StereoPairInputEndpoint{0, 1}}};
  RealMixerInputSourceFactory factory(runtime::make_input_hub(backend, 48000));

  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name().c_str()), 0);

  expect_silence(recorder.next(48000 / 4), "before any track listens");

  ASSERT_TRUE(set_track_input_body(listening("t1"), audio, factory));
  ASSERT_EQ((**factory.hub()->lock()).stream_count(), 1u) << "the input stream did not open";
  (void)recorder.next(48000 / 2);  // the ring fills and the fade-in passes
  expect_sine(recorder.next(48000), "one track");

  // A second track on the same device and port, then its removal and the engine turns' sync.
  ASSERT_TRUE(set_track_input_body(listening("t2"), audio, factory));
  (void)recorder.next(48000 / 4);
  ASSERT_TRUE(
      remove_track_input_runtime_body({"t2", commands::InputTrackKind::audio}, audio, factory));
  for (int turn = 0; turn < 10; ++turn) {
    (void)factory.sync_fanout();
    std::this_thread::sleep_for(16ms);
  }
  EXPECT_EQ((**factory.hub()->lock()).stream_count(), 1u);
  expect_sine(recorder.next(48000), "after the second track left");

  ASSERT_TRUE(
      remove_track_input_runtime_body({"t1", commands::InputTrackKind::audio}, audio, factory));
  (void)recorder.next(48000 / 4);
  expect_silence(recorder.next(48000 / 4), "after the last track left");
}

}  // namespace
}  // namespace korvanel::interface::device_commands

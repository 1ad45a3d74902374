// Recording through the engine turn on the private JACK server of the test run (dummy driver,
// 48 kHz): a sine from a libjack client recorded on an armed track gives a take that sox reads
// as that sine and a committed clip; and the engine's own metronome, played out and fed back
// into our input through a relay client, lands in the committed clip where it was played.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/project/project.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine_thread.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/metronome_command.h"
#include "project_builders.h"
#include "recording_midi_output_backend.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackSignalPlayer;
namespace ec = engine_command;
namespace tc = transport_command;

constexpr std::uint32_t kRate = 48000;

// Copies its input "in_1" to its output "out_1" in the same cycle, and plays kCapturedMark on
// "out_2" every frame: to our back end an input device carrying what it is fed on its first
// channel and, on its second, a level that only a captured frame carries.
constexpr float kCapturedMark = 0.25f;
class JackRelay {
 public:
  explicit JackRelay(const std::string& name) {
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) return;
    for (int i = 1; i <= 2; ++i) {
      inputs_.push_back(jack_port_register(client_, ("in_" + std::to_string(i)).c_str(),
                                           JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
      outputs_.push_back(jack_port_register(client_, ("out_" + std::to_string(i)).c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    jack_set_process_callback(client_, &JackRelay::process, this);
    jack_set_xrun_callback(client_, &JackRelay::xrun, this);
  }
  ~JackRelay() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  JackRelay(const JackRelay&) = delete;
  JackRelay& operator=(const JackRelay&) = delete;

  bool ok() const { return client_ != nullptr && inputs_.size() == 2 && outputs_.size() == 2; }
  bool activate() { return jack_activate(client_) == 0; }
  jack_client_t* client() const { return client_; }
  std::string input_name(std::size_t index) const { return jack_port_name(inputs_[index]); }
  // Cycles the server reported missed (a client late), since the relay opened.
  int xruns() const { return xruns_.load(); }

 private:
  static int xrun(void* arg) {
    ++static_cast<JackRelay*>(arg)->xruns_;
    return 0;
  }
  static int process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<JackRelay*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self.inputs_[0], frames));
    auto* out = static_cast<float*>(jack_port_get_buffer(self.outputs_[0], frames));
    auto* mark = static_cast<float*>(jack_port_get_buffer(self.outputs_[1], frames));
    for (jack_nframes_t f = 0; f < frames; ++f) {
      korvanel::testing::write_port_sample(out, f, korvanel::testing::read_port_sample(in, f));
      korvanel::testing::write_port_sample(mark, f, kCapturedMark);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> inputs_;
  std::vector<jack_port_t*> outputs_;
  std::atomic<int> xruns_{0};
};

// The interleaved samples of one of our take files (32-bit float, "data" chunk).
std::vector<float> wav_samples(const std::filesystem::path& file) {
  std::string bytes(std::filesystem::file_size(file), '\0');
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return {};
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  bytes.resize(read);
  const std::size_t data = bytes.find("data", 12);
  if (data == std::string::npos || bytes.size() < data + 8) return {};
  std::vector<float> samples((bytes.size() - data - 8) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * sizeof(float));
  return samples;
}

project::Project armed_on(const std::string& port) {
  project::AudioTrack vox;
  vox.id = "vox";
  vox.armed = true;
  vox.mixer_input = project::InputPortInput{port};
  playback::testing::ProjectBuilder builder;
  builder.model().length_bars = 16;
  builder.add_track(std::move(vox));
  return project::Project{builder.model(), {}};
}

bool jack_run() {
  return korvanel::testing::private_jack_server_configured() &&
         daw::audio_device::jack_server_answers();
}

// The engine thread's loop, turned by the test at the thread's pace, on a started engine whose
// input port "in" is the stereo pair of `input_device`.
class RecordingOnJack {
 public:
  explicit RecordingOnJack(const std::string& input_device)
      : backend_(std::make_shared<daw::audio_device::SystemAudioBackend>()),
        factory_(std::make_shared<RealMixerInputSourceFactory>(make_input_hub(backend_, kRate))) {
    started_ = audio_.start();
    device_ = daw::audio_device::audio_device_id(AudioDeviceDirection::Input, input_device);
    (**audio_.input_port_table()->lock())["in"] = routing::CompiledInputRoute{
        "in", "In", protocol::StereoPortLayout{},
        routing::ResolvedInputPort{device_, routing::StereoPairInputEndpoint{0, 1}}};
    ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
    sender_ = channel.sender;
    EngineThreadArgs args;
    args.events = [this](BackendEvent event) {
      std::lock_guard lock(mutex_);
      if (auto* clip = std::get_if<backend_event::RecordedAudioClip>(&event)) {
        clips_.push_back(std::move(clip->payload));
      }
    };
    args.recordings_base = scratch_.path();
    args.commands = std::move(channel.receiver);
    args.own_sender = channel.sender;
    args.audio = audio_;
    args.input_factory = factory_;
    args.latency_registry = registry_;
    args.midi_backend = [] {
      return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
    };
    loop_ = std::make_unique<EngineLoop>(std::move(args));
  }
  ~RecordingOnJack() { loop_->finish(); }

  const daw::Status& started() const { return started_; }
  AudioEngineState& audio() { return audio_; }
  RealMixerInputSourceFactory& factory() { return *factory_; }
  const std::string& device() const { return device_; }
  const std::filesystem::path& base() const { return scratch_.path(); }

  void send(EngineCommand command) { ASSERT_FALSE(sender_.send(std::move(command))); }
  void turn_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(loop_->run_turn());
      std::this_thread::sleep_for(kEngineTurnSleep);
    }
  }
  // Turns until the first committed clip, at most 10 s.
  std::optional<protocol::RecordedAudioClip> committed_clip() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!loop_->run_turn()) break;
      {
        std::lock_guard lock(mutex_);
        if (!clips_.empty()) return clips_.front();
      }
      std::this_thread::sleep_for(kEngineTurnSleep);
    }
    return std::nullopt;
  }

 private:
  korvanel::testing::ScratchDir scratch_{"jack-recording"};
  std::shared_ptr<daw::audio_device::SystemAudioBackend> backend_;
  AudioEngineState audio_ = create_engine_registries();
  daw::Status started_;
  std::string device_;
  std::shared_ptr<RealMixerInputSourceFactory> factory_;
  std::shared_ptr<recording::RecordingLatencyRegistry> registry_ =
      std::make_shared<recording::RecordingLatencyRegistry>();
  EngineCommandSender sender_;
  std::mutex mutex_;
  std::vector<protocol::RecordedAudioClip> clips_;
  std::unique_ptr<EngineLoop> loop_;
};

TEST(RecordingOnJack, ASineFromAClientRecordedOnAnArmedTrackBecomesATakeAndAClip) {
  if (!jack_run())
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  JackSignalPlayer sine("kvl-rec-sine", {{0.5f, 440.0}, {0.5f, 440.0}});
  ASSERT_TRUE(sine.ok());
  ASSERT_TRUE(sine.activate());
  RecordingOnJack engine("kvl-rec-sine");
  ASSERT_TRUE(engine.started()) << engine.started().error();

  engine.send(ec::Transport{tc::SetProject{armed_on("in")}});
  engine.turn_for(100ms);
  engine.send(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  engine.turn_for(1500ms);
  engine.send(ec::RecordingStop{});
  const auto clip = engine.committed_clip();
  ASSERT_TRUE(clip.has_value()) << "no clip was committed";
  EXPECT_EQ(clip->track_id, "vox");
  EXPECT_EQ(clip->recording.sample_rate, kRate);
  EXPECT_EQ(clip->recording.channel_count, 2u);
  EXPECT_GT(clip->recording.frames, kRate);  // a second and a half was recorded

  const std::filesystem::path file = engine.base() / clip->clip.audio_file.path;
  const auto info = korvanel::testing::soxi_info(file);
  ASSERT_FALSE(info.empty()) << "soxi refused " << file;
  EXPECT_EQ(info.at("Channels"), "2");
  EXPECT_EQ(info.at("Sample Rate"), "48000");
  EXPECT_EQ(info.at("Samples"), std::to_string(clip->recording.frames));
  const auto stats = korvanel::testing::sox_stat(file);
  ASSERT_FALSE(stats.empty()) << "sox refused " << file;
  // sox's figures: the sine's peak and level. ("Rough frequency" counts crossings over the
  // interleaved channels, so the frequency is counted here, on the left channel.)
  const auto stat = [&](std::string_view word) {
    for (const auto& [key, value] : stats) {
      if (key.starts_with(word)) return value;
    }
    return -1.0;
  };
  EXPECT_NEAR(stat("Maximum"), 0.5, 0.01);
  EXPECT_NEAR(stat("RMS"), 0.5 / std::sqrt(2.0), 0.05);

  const std::vector<float> samples = wav_samples(file);
  ASSERT_EQ(samples.size(), 2 * clip->recording.frames);
  std::size_t first = 0;  // the stream's first periods may be silent
  while (first < samples.size() / 2 && std::abs(samples[2 * first]) < 1e-3f)
    ++first;
  std::size_t crossings = 0;
  std::size_t jumps = 0;
  std::size_t uneven = 0;
  // Frames the capture could not take in time stand in the take as silence; the sine never
  // stays below 1e-3 for more than a frame, so a longer quiet run is such a gap.
  constexpr std::size_t kGapFrames = 32;
  std::size_t quiet_run = 0;
  std::size_t gap_frames = 0;
  for (std::size_t f = first + 1; f < samples.size() / 2; ++f) {
    const float before = samples[2 * (f - 1)];
    const float now = samples[2 * f];
    if ((before < 0.0f) != (now < 0.0f)) ++crossings;
    // One frame of a 440 Hz sine of peak 0.5 moves at most 0.029.
    if (std::abs(now - before) > 0.05f) ++jumps;
    if (samples[2 * f] != samples[2 * f + 1]) ++uneven;
    quiet_run = std::abs(now) < 1e-3f ? quiet_run + 1 : 0;
    if (quiet_run == kGapFrames) gap_frames += kGapFrames;
    if (quiet_run > kGapFrames) ++gap_frames;
  }
  // The frequency where the sine sounds.
  const double seconds = static_cast<double>(samples.size() / 2 - first - gap_frames) / kRate;
  EXPECT_NEAR(static_cast<double>(crossings) / seconds / 2.0, 440.0, 5.0);
  // A block the input side could not place (its ring full on a loaded machine, or a capture
  // worker slow to start under a sanitizer) is a jump or a gap; shown, not failed on: the
  // capture ring's size is the input hub's.
  std::cout << "phase jumps in the take: " << jumps << ", silent gap frames: " << gap_frames
            << ", frames whose sides differ: " << uneven << "\n";
}

// Where each click lies in the file: the first loud frame after at least 2400 quiet ones of
// the file. A click sounding when the file begins is no onset: the recording may have begun
// in its tail.
std::vector<std::size_t> click_onsets(const std::vector<float>& interleaved) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = 0;
  for (std::size_t f = 0; f < interleaved.size() / 2; ++f) {
    if (std::abs(interleaved[2 * f]) > 1e-3f) {
      if (quiet >= 2400) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// How far each click of the committed clip lies from its beat (positive: late), in frames;
// how many frames the clip plays from its source offset before the first one the input
// captured; and whether the server missed a cycle while it recorded.
struct Landings {
  std::vector<double> frames;
  std::size_t uncaptured_lead = 0;
  bool server_missed_cycles = false;
};

// When the input's stream opens: before the recording, as it does for a monitored track, or
// for the recording itself.
enum class InputStream { OpenBefore, OpenedByTheRecording };

Landings click_landings(bool start_while_playing, InputStream input) {
  Landings result;
  std::vector<double>& landings = result.frames;
  JackRelay relay("kvl-loopback");
  EXPECT_TRUE(relay.ok());
  EXPECT_TRUE(relay.activate());
  RecordingOnJack engine("kvl-loopback");
  EXPECT_TRUE(engine.started()) << engine.started().error();
  const std::vector<std::string> outputs = engine_output_ports(relay.client());
  EXPECT_GE(outputs.size(), 2u);
  if (outputs.size() < 2) return result;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(jack_connect(relay.client(), outputs[i].c_str(), relay.input_name(i).c_str()), 0);
  }
  // 120 bpm: a click on every beat, 24000 frames apart, while the transport plays.
  EXPECT_TRUE(metronome_set_enabled_body(true, 120.0f, 4, std::nullopt, std::nullopt, std::nullopt,
                                         engine.audio()));
  engine.send(ec::Transport{tc::SetProject{armed_on("in")}});
  engine.turn_for(300ms);
  if (input == InputStream::OpenBefore) {
    // The first turn reopened the inputs at the output's rate: a key of its own opens the
    // stream again.
    EXPECT_TRUE(engine.factory().capture_input_keys_prepare(
        "monitor", routing::InputKey{engine.device(), 0, 2}));
  }
  engine.turn_for(300ms);
  if (start_while_playing) {
    engine.send(ec::Transport{tc::Play{}});
    engine.turn_for(700ms);
  }
  const int xruns_before = relay.xruns();
  engine.send(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  engine.turn_for(2300ms);
  engine.send(ec::RecordingStop{});
  result.server_missed_cycles = relay.xruns() != xruns_before;
  const auto clip = engine.committed_clip();
  EXPECT_TRUE(clip.has_value()) << "no clip was committed";
  if (!clip) return result;

  const std::vector<float> samples = wav_samples(engine.base() / clip->clip.audio_file.path);
  // A file frame's place on the timeline: the clip start (beats at 120 bpm) plus its distance
  // from the source offset.
  const double clip_start = clip->clip.start_beat * 0.5 * kRate;
  std::cout << (start_while_playing ? "started while playing" : "started from stop") << ": shift "
            << clip->applied_shift_samples << ", clip start " << clip->clip.start_beat
            << " beats, source offset " << clip->clip.source_offset_samples << "\n";
  const auto offset = static_cast<std::size_t>(clip->clip.source_offset_samples);
  for (std::size_t f = offset; f < samples.size() / 2 && samples[2 * f + 1] != kCapturedMark; ++f)
    ++result.uncaptured_lead;
  std::cout << "  frames played before the first captured one: " << result.uncaptured_lead
            << "\n";
  for (std::size_t onset : click_onsets(samples)) {
    const double timeline = clip_start + static_cast<double>(onset) -
                            static_cast<double>(clip->clip.source_offset_samples);
    const double beat = std::round(timeline / 24000.0);
    const double late = timeline - beat * 24000.0;
    std::cout << "  click of beat " << beat << " lands " << std::abs(late) << " frames "
              << (late > 0 ? "late" : "early") << "\n";
    landings.push_back(late);
  }
  return result;
}

TEST(RecordingOnJack, TheMetronomeFedBackIntoOurInputLandsInTheClipWhereItWasPlayed) {
  if (!jack_run())
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  // An input block pairs with the output block sounding over the period it was captured in;
  // the server runs our output before the relay and our input each period, and the shift
  // (input - output + plug-in delay + manual, here 256 - 256) leaves the click where it was
  // played. The first click is the one checked. A cycle the dummy server misses on a loaded
  // machine drops a period of one client's stream and moves what follows by whole periods:
  // such a take is measured again (three tries), and if every try missed cycles the click
  // must still sit within 64 frames of a whole number of periods from its beat.
  //
  // The clip plays only what was captured: from its source offset on, every frame carries the
  // relay's mark, whether the input's stream ran before the recording or the recording opened
  // it (a stream's first period holds nothing the server delivered).
  constexpr double kPeriod = 256.0;
  for (InputStream input : {InputStream::OpenBefore, InputStream::OpenedByTheRecording}) {
    for (bool while_playing : {false, true}) {
      SCOPED_TRACE(std::string(while_playing ? "while playing" : "from stop") +
                   (input == InputStream::OpenBefore ? ", input open before"
                                                     : ", input opened by the recording"));
      Landings landings;
      for (int attempt = 0; attempt < 3; ++attempt) {
        landings = click_landings(while_playing, input);
        if (!landings.server_missed_cycles) break;
        std::cout << "  the server missed cycles during the take: measured again\n";
      }
      ASSERT_GE(landings.frames.size(), 2u) << "the clicks did not come back";
      const double first = landings.frames.front();
      if (!landings.server_missed_cycles) {
        EXPECT_LE(std::abs(first), 64.0);
      } else {
        EXPECT_LE(std::abs(first - kPeriod * std::round(first / kPeriod)), 64.0);
      }
      EXPECT_EQ(landings.uncaptured_lead, 0u);
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime

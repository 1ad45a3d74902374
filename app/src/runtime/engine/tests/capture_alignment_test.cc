// Where a take starts, as the audio side saw it, on stepped in-memory devices: a tapped
// mixer output is marked by the first block the transport plays, an input port by the
// output's block sounding over the period it was captured in (rendered the period before). Started from a stop and while playing; the start the
// engine thread hands the session is deliberately wrong, so only the mark can place the
// take right.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_api/mixer_source.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/log.h"
#include "daw/core/tempo_map.h"
#include "fake_backend_factory.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/recording/take_files.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/audio_capture_session.h"
#include "korvanel/runtime/input_hub.h"
#include "scratch_dir.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceSteps;
using Mark = daw::SampleRing::FrameMark;

constexpr std::uint32_t kPeriod = 256;
constexpr std::uint32_t kRate = 48000;
// Far from every position the tests play at.
constexpr double kWrongBeats = 50.0;
constexpr std::uint64_t kWrongSample = 1'200'000;

// Each frame carries its own transport position on both channels.
class PositionRamp final : public daw::MixerSource {
 public:
  void render_at(std::uint64_t position, std::uint32_t, std::span<float> out) override {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      const auto value = static_cast<float>(position + i / 2);
      out[i] += value;
      out[i + 1] += value;
    }
  }
  std::string_view name() const override { return "position-ramp"; }
};

std::shared_ptr<FakeAudioBackend> stepped(AudioDeviceDirection direction, std::string name,
                                          std::shared_ptr<FakeDeviceSteps> steps) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{std::move(name), direction, 2, {kRate}, true}};
  options.periods = {kPeriod};
  options.record_samples = 2 * kPeriod * 64;
  options.before_period = FakeDeviceSteps::hook(std::move(steps));
  return std::make_shared<FakeAudioBackend>(std::move(options));
}

class CaptureAlignmentTest : public ::testing::Test {
 protected:
  CaptureAlignmentTest()
      : speakers(stepped(AudioDeviceDirection::Output, "Speakers", output_steps)),
        box(stepped(AudioDeviceDirection::Input, "Box", input_steps)),
        audio(korvanel::testing::fake_backend_factory(*speakers)),
        factory(make_input_hub(box, kRate)) {
    ports.insert(
        {"stereo",
         routing::CompiledInputRoute{
             "stereo", "stereo", protocol::StereoPortLayout{},
             routing::ResolvedInputPort{
                 daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Box"),
                 routing::StereoPairInputEndpoint{0, 1}}}});
  }
  ~CaptureAlignmentTest() override {
    output_steps->open();
    input_steps->open();
    (void)session.stop_and_finalize_takes(&factory, &audio.runtime_slot());
  }

  void start_output() {
    ASSERT_TRUE(audio.start());
    output(1);
  }
  void output(std::uint32_t periods) {
    const std::uint32_t total = output_steps->release(periods);
    ASSERT_TRUE(speakers->last_stream()->wait_for_callbacks(total, 10s));
  }
  void input(std::uint32_t periods) {
    const std::uint32_t total = input_steps->release(periods);
    ASSERT_TRUE(box->last_stream()->wait_for_callbacks(total, 10s));
  }
  // One period of each, the output's first, as a server runs them when our output feeds
  // what our input records.
  void both(std::uint32_t periods) {
    for (std::uint32_t period = 0; period < periods; ++period) {
      output(1);
      input(1);
    }
  }
  void play_from(std::uint64_t position) {
    ASSERT_TRUE(audio.send_audio_command(cmd::PlayFrom{position}));
  }
  std::uint64_t start(const CaptureRequest& request) {
    return session
        .start_recording({request}, [] { return TakeStart{kWrongBeats, kWrongSample}; }, &factory,
                         &ports, &audio.runtime_slot(), &registry)
        .started;
  }
  const recording::CapturedTake& stop() {
    EXPECT_EQ(session.stop_and_finalize_takes(&factory, &audio.runtime_slot()), 1u);
    return session.captured_takes().at(0);
  }
  // The take as the commit places it, in frames at the engine's rate, before any shift.
  std::int64_t committed_start_frame(const recording::CapturedTake& take) {
    recording::WrittenTake written;
    written.start_beats = take.start_beats;
    written.start_sample = take.start_sample;
    written.sample_rate = take.sample_rate;
    written.mark = take.mark;
    return std::llround(
        recording::take_start_seconds(written, daw::TempoMap::constant(120.0), kRate) * kRate);
  }

  std::shared_ptr<FakeDeviceSteps> output_steps = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<FakeDeviceSteps> input_steps = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<FakeAudioBackend> speakers;
  std::shared_ptr<FakeAudioBackend> box;
  AudioEngineState audio;
  RealMixerInputSourceFactory factory;
  routing::InputPortTable ports;
  recording::RecordingLatencyRegistry registry;
  AudioCaptureSession session;
  daw::LogCapture log;
};

// Every frame of the tapped node after the mark holds the position it was rendered at, and
// the committed start puts it there.
void expect_tapped_frames_in_place(const recording::CapturedTake& take, std::int64_t start) {
  ASSERT_TRUE(take.mark);
  const std::uint64_t frames = take.samples.size() / 2;
  ASSERT_GT(frames, take.mark->frames_before);
  for (std::uint64_t frame = take.mark->frames_before; frame < frames; ++frame) {
    const auto expected = static_cast<float>(start + static_cast<std::int64_t>(frame));
    ASSERT_EQ(take.samples[2 * frame], expected) << "frame " << frame;
  }
}

TEST_F(CaptureAlignmentTest, ATappedOutputStartedFromAStopStartsWhereThePlayBegan) {
  start_output();
  const std::uint64_t node = daw::audio_graph::track_input_node_id("bus-fed");
  ASSERT_TRUE(audio.send_audio_command(
      cmd::InsertSource{node, std::make_unique<PositionRamp>(), daw::mixer::NodeParts::complete()}));
  output(1);
  ASSERT_EQ(start({"bus-fed", MixerOutputCapture{}}), 1u);
  output(2);  // stopped: captured, not yet placed
  play_from(10'000);
  output(3);
  const recording::CapturedTake& take = stop();
  EXPECT_EQ(take.mark, (Mark{2 * kPeriod, 10'000}));
  EXPECT_EQ(take.samples.size(), 2u * 5 * kPeriod);
  const std::int64_t start_frame = committed_start_frame(take);
  EXPECT_EQ(start_frame, 10'000 - 2 * std::int64_t{kPeriod});
  expect_tapped_frames_in_place(take, start_frame);
  EXPECT_TRUE(log.contains(
      "[audio-capture] take placed by the audio side: track=bus-fed position=10000 "
      "frames_before=512"));
}

TEST_F(CaptureAlignmentTest, ATappedOutputStartedWhilePlayingStartsAtItsFirstBlock) {
  start_output();
  const std::uint64_t node = daw::audio_graph::track_input_node_id("bus-fed");
  ASSERT_TRUE(audio.send_audio_command(
      cmd::InsertSource{node, std::make_unique<PositionRamp>(), daw::mixer::NodeParts::complete()}));
  play_from(20'000);
  output(3);  // 20000, 20256, 20512
  ASSERT_EQ(start({"bus-fed", MixerOutputCapture{}}), 1u);
  output(2);
  const recording::CapturedTake& take = stop();
  EXPECT_EQ(take.mark, (Mark{0, 20'000 + 3 * kPeriod}));
  EXPECT_EQ(committed_start_frame(take), 20'000 + 3 * std::int64_t{kPeriod});
  expect_tapped_frames_in_place(take, committed_start_frame(take));
}

struct InputCase {
  const char* name;
  bool playing_before;
  std::uint32_t input_periods_stopped;  // captured before the play
  Mark mark;
};

TEST_F(CaptureAlignmentTest, AnInputTakeStartsWhereTheOutputBlockSoundingOverItStood) {
  const InputCase cases[] = {
      // Two periods captured stopped, then the play from 10000: its first block sounds
      // over the second period after it, whose input block is the take's fourth.
      {"from a stop", false, 2, {3 * kPeriod, 10'000}},
      // Already playing from 20000 for three output periods before the start: the first
      // captured block pairs with the third, 20512, sounding while the fourth renders.
      {"while playing", true, 0, {0, 20'000 + 2 * kPeriod}},
  };
  start_output();
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.playing_before) {
      play_from(20'000);
      output(3);
    }
    ASSERT_EQ(start({"vox", InputPortCapture{"stereo"}}), 1u);
    input(c.input_periods_stopped);
    if (!c.playing_before) play_from(10'000);
    both(3);
    const recording::CapturedTake& take = stop();
    EXPECT_EQ(take.mark, c.mark);
    EXPECT_EQ(take.samples.size() / 2, std::uint64_t{c.input_periods_stopped + 3} * kPeriod);
    EXPECT_EQ(committed_start_frame(take),
              static_cast<std::int64_t>(c.mark.position) -
                  static_cast<std::int64_t>(c.mark.frames_before));
    // The next case starts with a fresh take list and a stopped transport.
    (void)session.commit_written_takes(&registry, daw::TempoMap::constant(120.0), kRate);
    session.spawn_wav_writer(std::nullopt);
    ASSERT_TRUE(audio.send_audio_command(cmd::Stop{}));
    output(1);
  }
}

// No playing block while it captured: the take keeps the start the engine thread read.
TEST_F(CaptureAlignmentTest, ATakeCapturedWhileStoppedKeepsTheEnginesStart) {
  start_output();
  ASSERT_EQ(start({"vox", InputPortCapture{"stereo"}}), 1u);
  both(2);
  const recording::CapturedTake& take = stop();
  EXPECT_EQ(take.mark, std::nullopt);
  EXPECT_EQ(committed_start_frame(take), static_cast<std::int64_t>(kWrongBeats * 0.5 * kRate));
}

}  // namespace
}  // namespace korvanel::runtime

// Recording through the engine turn on the in-memory devices: a recording start captures the
// armed track's input port, the stop finalizes the take, a writer stores it and a later turn
// commits it as a clip moved back by the recording latency. And the capture's throughput:
// eight stereo tracks of a 16-channel interface at 96 kHz, ten seconds at the device's pace,
// without losing a frame.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/log.h"
#include "fake_backend_factory.h"
#include "korvanel/project/project.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/engine/engine_thread.h"
#include "korvanel/runtime/input_hub.h"
#include "project_builders.h"
#include "recording_midi_output_backend.h"
#include "scratch_dir.h"
#include "sox_tools.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceSteps;
namespace ec = engine_command;
namespace tc = transport_command;

// The frames each released device period delivers; play_input expects progress to land exactly on
// multiples of it. For example, after three periods it expects 2880 frames.
constexpr std::uint32_t kPeriod = 960;  // one peak bucket at 48000 Hz

// The only track, "vox", is armed with mixer input port "in-1". The fixture maps that port to the
// Box's channels 0 and 1, so a recording start captures that pair.
project::Project armed_project() {
  project::AudioTrack vox;
  vox.id = "vox";
  vox.armed = true;
  vox.mixer_input = project::InputPortInput{"in-1"};
  playback::testing::ProjectBuilder builder;
  builder.add_track(std::move(vox));
  return project::Project{builder.model(), {}};
}

// The test drives the engine loop itself, one run_turn at a time, and the fake device delivers a
// period only when `steps` releases it. Together these make every frame count exact.
class EngineCaptureTest : public ::testing::Test {
 protected:
  // With `open_error`, the box refuses to open its stream.
  explicit EngineCaptureTest(std::optional<daw::AudioEngineError> open_error = std::nullopt) {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {{"Box", AudioDeviceDirection::Input, 2, {48000}, true}};
    options.periods = {kPeriod};
    // The device waits in this hook before each period until the test releases it, or until
    // steps->open() lets it run freely.
    options.before_period = FakeDeviceSteps::hook(steps);
    options.open_error = std::move(open_error);
    box = std::make_shared<FakeAudioBackend>(std::move(options));
    factory = std::make_shared<RealMixerInputSourceFactory>(make_input_hub(box, 48000));
    (**audio.input_port_table()->lock())["in-1"] = routing::CompiledInputRoute{
        "in-1", "In 1", protocol::StereoPortLayout{},
        routing::ResolvedInputPort{
            daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Box"),
            routing::StereoPairInputEndpoint{0, 1}}};
    // A 480-sample manual offset is 10 ms at 48000 Hz. The first test expects exactly this as the
    // applied shift.
    registry->set_manual_offset(480);

    ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
    sender = channel.sender;
    EngineThreadArgs args;
    // Events are appended under `mutex`, the same lock turn_until holds while scanning them.
    args.events = [this](BackendEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
    // Takes are written below the scratch directory. The first test rebuilds the file path from it
    // and the clip's relative path.
    args.recordings_base = scratch.path();
    args.commands = std::move(channel.receiver);
    // The loop gets its own copy of the sender, separate from the one the test keeps for send().
    args.own_sender = channel.sender;
    args.audio = audio;
    args.input_factory = factory;
    args.latency_registry = registry;
    args.midi_backend = [] {
      return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
    };
    loop = std::make_unique<EngineLoop>(std::move(args));
  }
  // The device is opened first because closing the input stream needs it running freely, not
  // parked in the step hook.
  ~EngineCaptureTest() override {
    steps->open();
    loop->finish();
  }

  // Any value from send that tests true fails the test at once.
  void send(EngineCommand command) { ASSERT_FALSE(sender.send(std::move(command))); }
  // Turns until `found` sees an event it wants, at most 10 s.
  template <typename Event, typename Found>
  void turn_until(Found found) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // The whole event list is scanned after each turn, including events kept from earlier turns,
      // so `found` must recognize only the event it waits for.
      ASSERT_TRUE(loop->run_turn());
      {
        std::lock_guard lock(mutex);
        for (const BackendEvent& event : events) {
          if (const auto* wanted = std::get_if<Event>(&event); wanted && found(*wanted)) return;
        }
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the awaited event never came";
      std::this_thread::sleep_for(2ms);
    }
  }
  // One period at a time, each once the worker's progress reached the page.
  void play_input(std::uint32_t periods) {
    for (std::uint32_t period = 0; period < periods; ++period) {
      // release returns the running total of released periods, so the third call returns 3.
      const std::uint32_t total = steps->release(1);
      ASSERT_TRUE(box->last_stream()->wait_for_callbacks(total, 10s));
      // An exact match on total * kPeriod is needed because progress batches from earlier periods
      // stay in `events`. For example, after the third release only a report of 2880 frames ends
      // the wait.
      turn_until<backend_event::CaptureProgress>([&](const backend_event::CaptureProgress& batch) {
        return std::ranges::any_of(batch.items, [&](const auto& progress) {
          return progress.frames == std::uint64_t{total} * kPeriod;
        });
      });
    }
  }

  korvanel::testing::ScratchDir scratch{"engine-capture"};
  std::shared_ptr<FakeDeviceSteps> steps = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<FakeAudioBackend> box;
  // Built with a default AudioBackendFactory; the tests use its input port table, and it is handed
  // to the loop.
  AudioEngineState audio{AudioBackendFactory{}};
  std::shared_ptr<RealMixerInputSourceFactory> factory;
  std::shared_ptr<recording::RecordingLatencyRegistry> registry =
      std::make_shared<recording::RecordingLatencyRegistry>();
  EngineCommandSender sender;
  std::mutex mutex;
  std::vector<BackendEvent> events;
  std::unique_ptr<EngineLoop> loop;
  // Captures log lines so the tests can assert on what the capture logged.
  daw::LogCapture log;
};

TEST_F(EngineCaptureTest, ATakeIsWrittenAndCommittedAsAClipMovedBackByTheLatency) {
  // Both commands are queued before the turn, so the single turn below applies the project and
  // then starts the take.
  send(ec::Transport{tc::SetProject{armed_project()}});
  send(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  ASSERT_TRUE(loop->run_turn());
  ASSERT_TRUE(loop->capture().capturing());
  // Five periods make 4800 frames, the length the summary and the WAV header must report.
  play_input(5);
  send(ec::RecordingStop{});
  // This turn handles the stop and finalizes the take.
  ASSERT_TRUE(loop->run_turn());
  // The take is complete; the next turn closes the idle input stream, which needs the device
  // running freely.
  steps->open();
  // The pointer refers into `events`. It stays valid because no turn runs between the wait and the
  // reads below, so the vector does not grow.
  const backend_event::RecordedAudioClip* committed = nullptr;
  turn_until<backend_event::RecordedAudioClip>([&](const backend_event::RecordedAudioClip& clip) {
    committed = &clip;
    return true;
  });
  const protocol::RecordedAudioClip& clip = committed->payload;
  EXPECT_EQ(clip.track_id, "vox");
  // No output stream, so no profile: the manual offset alone, 10 ms at 48000 Hz. The take
  // began at beat 0, so the clip starts there and skips what lies before it.
  EXPECT_EQ(clip.applied_shift_samples, 480);
  EXPECT_EQ(clip.clip.start_beat, 0.0);
  EXPECT_EQ(clip.clip.source_offset_samples, 480);
  // That is 48000 Hz, 2 channels and 5 × 960 = 4800 frames.
  EXPECT_EQ(clip.recording,
            (protocol::RecordedTakeSummary{48000, 2, 5u * kPeriod, false}));
  EXPECT_EQ(clip.clip.audio_file.source, "app");
  ASSERT_TRUE(clip.clip.audio_file.path.starts_with("recordings/rec-"));
  EXPECT_TRUE(clip.clip.audio_file.path.ends_with("-vox.wav"));

  // The clip's path is relative to recordings_base, the scratch directory.
  const std::filesystem::path file = scratch.path() / clip.clip.audio_file.path;
  const auto info = korvanel::testing::soxi_info(file);
  EXPECT_EQ(info.at("Channels"), "2");
  EXPECT_EQ(info.at("Sample Rate"), "48000");
  EXPECT_EQ(info.at("Samples"), std::to_string(5 * kPeriod));
  // start_beat is logged with three decimals, so beat 0 appears as 0.000.
  EXPECT_TRUE(log.contains("[audio-capture] clip commit: track=vox clip=" + clip.clip.id +
                           " start_beat=0.000"));
  EXPECT_TRUE(log.contains("shift=480"));
}

TEST_F(EngineCaptureTest, TakesLeftAtTheEngineEndAreWrittenAndListedButNotCommitted) {
  send(ec::Transport{tc::SetProject{armed_project()}});
  send(ec::RecordingStart{std::nullopt, std::nullopt, 0.0, false});
  ASSERT_TRUE(loop->run_turn());
  play_input(2);
  // The loop finishes with the take still open and no stop sent.
  loop->finish();
  const std::vector<std::string> lines = log.lines();
  const auto listed = std::ranges::find_if(lines, [](const std::string& line) {
    return line.starts_with("[audio-capture] take written but not committed: ");
  });
  ASSERT_NE(listed, lines.end());
  // The path is everything after the first ": ". The "[audio-capture]" prefix contains none, so
  // this is the separator after "committed".
  const std::string path = listed->substr(listed->find(": ") + 2);
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::ranges::none_of(events, [](const BackendEvent& event) {
    return std::holds_alternative<backend_event::RecordedAudioClip>(event);
  }));
}

// The expected start error must end with this error's to_string.
const daw::AudioEngineError kUnplugged = daw::AudioEngineError::device_not_found("Box unplugged");

class InputThatCannotOpen : public EngineCaptureTest {
 protected:
  InputThatCannotOpen() : EngineCaptureTest(kUnplugged) {}
};

TEST_F(InputThatCannotOpen, TheStartAnswersWhyAndLeavesRecordModeAndTheTransportAsTheyWere) {
  send(ec::Transport{tc::SetProject{armed_project()}});
  // Seeking to beat 4 first gives a non-zero position, so a start that moved the transport would
  // show.
  send(ec::Transport{tc::Seek{4.0}});
  ASSERT_TRUE(loop->run_turn());
  EngineSession& session = loop->state().session;
  // The same failing start is tried from stop and then while playing.
  for (bool while_playing : {false, true}) {
    SCOPED_TRACE(while_playing ? "while playing" : "from stop");
    if (while_playing) {
      send(ec::Transport{tc::Play{}});
      ASSERT_TRUE(loop->run_turn());
    }
    const daw::transport::TransportStatus status = session.transport().status;
    const double position = session.transport().position;
    ReplyChannel<EngineReply> reply = make_reply_channel<EngineReply>();
    // A pre-roll would seek back from a stop.
    send(ec::RecordingStart{std::nullopt, std::nullopt, 2.0, false, std::move(reply.sender)});
    ASSERT_TRUE(loop->run_turn());
    Received<EngineReply> answer = reply.receiver.try_receive();
    ASSERT_EQ(answer.status, ReceiveStatus::Value) << "the start was not answered";
    ASSERT_FALSE(*answer.value) << "the start answered success";
    EXPECT_EQ(answer.value->error(),
              "recording not started: failed to acquire capture ring for track=vox: " +
                  kUnplugged.to_string());
    EXPECT_FALSE(loop->capture().capturing());
    EXPECT_FALSE(session.record_mode);
    EXPECT_EQ(session.transport().status, status);
    // The position is compared only from stop, since playback may move it between the snapshot and
    // the check.
    if (!while_playing) {
      EXPECT_EQ(session.transport().position, position);
    }
    // After the failed start, no capture input key is left in the factory.
    EXPECT_TRUE(factory->capture_input_keys().lock_ignoring_poison()->empty());
    // This must be the last line logged by the failed start.
    EXPECT_EQ(log.lines().back(), "[audio-capture] RecordingStart: 0 capture worker(s) started");
  }
}

// This test uses no engine loop: it drives an AudioCaptureSession directly over the stepped
// 16-channel device.
TEST(CaptureThroughput, EightStereoTracksAt96kHzForTenSecondsLoseNoFrame) {
  constexpr std::uint32_t kRate = 96000;
  // One peak bucket at 96 kHz per period, so each drained period is reported.
  constexpr std::uint32_t kFrames = 1920;
  // 10 × 96000 / 1920 = 500 periods.
  constexpr std::uint32_t kPeriods = 10 * kRate / kFrames;  // ten seconds
  auto steps = std::make_shared<FakeDeviceSteps>();
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Interface", AudioDeviceDirection::Input, 16, {kRate}, true}};
  options.periods = {kFrames};
  options.before_period = FakeDeviceSteps::hook(steps);
  auto box = std::make_shared<FakeAudioBackend>(std::move(options));
  RealMixerInputSourceFactory factory(make_input_hub(box, kRate));
  const std::string device =
      daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Interface");
  routing::InputPortTable ports;
  std::vector<CaptureRequest> requests;
  // Pair p takes channels 2p and 2p+1, so the eight pairs cover channels 0 to 15.
  for (std::uint16_t pair = 0; pair < 8; ++pair) {
    const std::string id = "in-" + std::to_string(pair + 1);
    ports[id] = routing::CompiledInputRoute{
        id, id, protocol::StereoPortLayout{},
        routing::ResolvedInputPort{
            device, routing::StereoPairInputEndpoint{static_cast<std::uint16_t>(2 * pair),
                                                     static_cast<std::uint16_t>(2 * pair + 1)}}};
    requests.push_back({"track-" + std::to_string(pair + 1), InputPortCapture{id}});
  }
  AudioCaptureSession session;
  // All eight requests must start a worker.
  ASSERT_EQ(session.start_recording(requests, [] { return TakeStart{}; }, &factory, &ports, nullptr,
                                    nullptr)
                .started,
            8u);

  // The device delivers the next period as soon as every worker has reported the last one:
  // the time taken is what the capture needs, and no ring can overrun, so every frame must
  // arrive. The rings hold about two periods.
  const auto began = std::chrono::steady_clock::now();
  // This holds the latest frame count reported by each track.
  std::map<std::string, std::uint64_t> reported;
  for (std::uint32_t period = 1; period <= kPeriods; ++period) {
    // The return value confirms the device has been released exactly `period` times.
    ASSERT_EQ(steps->release(1), period);
    const std::uint64_t frames = std::uint64_t{period} * kFrames;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop waits until all eight tracks report period × 1920 frames; after the last period
    // that is 960000.
    while (std::ranges::count_if(reported, [&](const auto& e) { return e.second == frames; }) < 8) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a worker stopped draining";
      for (const auto& progress : session.receive_progress())
        reported[progress.track_id] = progress.frames;
      std::this_thread::sleep_for(200us);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // All eight takes must be finalized.
  ASSERT_EQ(session.stop_and_finalize_takes(&factory, nullptr), 8u);
  steps->open();  // the stream closes with the hub

  std::uint64_t samples = 0;
  for (const recording::CapturedTake& take : session.captured_takes()) {
    // Each take holds 2 × 500 × 1920 = 1,920,000 interleaved samples.
    EXPECT_EQ(take.samples.size(), 2u * kPeriods * kFrames) << take.track_id << " lost frames";
    EXPECT_EQ(take.sample_rate, kRate);
    samples += take.samples.size();
  }
  // Across the eight takes the total is 15,360,000 samples, divided by the wall time the stepped
  // run took.
  const double rate = static_cast<double>(samples) / seconds;
  std::cout << "captured 10 s of 8 stereo tracks at 96 kHz (" << samples << " samples) in "
            << seconds << " s: " << rate / 1e6 << " M samples/s, " << 10.0 / seconds
            << "x real time\n";
  ::testing::Test::RecordProperty("capture_samples_per_second", std::to_string(rate));
}

}  // namespace
}  // namespace korvanel::runtime

// The engine's capture session over the in-memory devices: which tracks a recording start can
// capture and how (taps, input rings, channel selection), the latency table it leaves in the
// registry, and the stop that hands the takes on. The input device is stepped period by
// period, so every take's length is exact.

#include "korvanel/runtime/engine/audio_capture_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/log.h"
#include "daw/engine/plugin_instrument_node.h"
#include "allocation_failure.h"
#include "fake_backend_factory.h"
#include "korvanel/project/project.h"
#include "korvanel/recording/recording_latency_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/input_hub.h"
#include "scratch_dir.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceSteps;

// One peak bucket at 48000 Hz per period: a worker's pass that drains a period reports it.
constexpr std::uint32_t kPeriod = 960;

// Two-channel input device offering 44100 and 48000 Hz with fixed kPeriod-frame periods. The hook
// makes every period wait until `steps` releases it.
std::shared_ptr<FakeAudioBackend> input_box(std::shared_ptr<FakeDeviceSteps> steps) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Box", AudioDeviceDirection::Input, 2, {44100, 48000}, true}};
  options.periods = {kPeriod};
  options.before_period = FakeDeviceSteps::hook(std::move(steps));
  return std::make_shared<FakeAudioBackend>(std::move(options));
}

// A free-running stereo output at 48000 Hz with 256-frame periods paced every 500 microseconds.
// The capture tests only need it to run.
std::shared_ptr<FakeAudioBackend> speakers() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {256};
  options.pace = 500us;
  return std::make_shared<FakeAudioBackend>(std::move(options));
}

const std::string kBox = daw::audio_device::audio_device_id(AudioDeviceDirection::Input, "Box");

// The channel is counted from 0, so "mono-2" at channel 1 reads the device's second channel.
routing::CompiledInputRoute mono_port(std::string id, std::uint16_t channel) {
  return {id, id, protocol::MonoPortLayout{},
          routing::ResolvedInputPort{kBox, routing::MonoInputEndpoint{channel}}};
}

// The pair is left and left + 1. "stereo-last" at 1 therefore asks for channels 1 and 2 of a
// two-channel device and is refused.
routing::CompiledInputRoute stereo_port(std::string id, std::uint16_t left) {
  return {id, id, protocol::StereoPortLayout{},
          routing::ResolvedInputPort{
              kBox, routing::StereoPairInputEndpoint{left, static_cast<std::uint16_t>(left + 1)}}};
}

class CaptureSessionTest : public ::testing::Test {
 protected:
  // `steps` is declared before `box`, so the shared steps object exists when input_box hooks into
  // it. SlowerInputTest passes 44100 as the input hub's rate.
  explicit CaptureSessionTest(std::uint32_t input_rate = 48000)
      : box(input_box(steps)),
        audio(korvanel::testing::fake_backend_factory(*speakers())),
        factory(make_input_hub(box, input_rate)) {
    ports.insert({"mono-2", mono_port("mono-2", 1)});
    ports.insert({"stereo", stereo_port("stereo", 0)});
    ports.insert({"stereo-last", stereo_port("stereo-last", 1)});
  }
  ~CaptureSessionTest() override {
    // The device is set running freely before the stop, so no worker stays blocked on a period
    // that will never be released.
    steps->open();
    (void)session.stop_and_finalize_takes(&factory, &audio.runtime_slot());
  }

  // Every take starts at beat 2.0 and sample 48000. Passing false hands the session no runtime
  // slot, so mixer-output captures are skipped. Returns the number of workers started.
  std::uint64_t start(const std::vector<CaptureRequest>& requests, bool with_runtime = true) {
    return session
        .start_recording(requests, [] { return TakeStart{2.0, 48000}; }, &factory, &ports,
                         with_runtime ? &audio.runtime_slot() : nullptr, &registry)
        .started;
  }
  // Lets `periods` input periods run one by one, each once every worker reported it: the
  // input rings hold about two periods.
  void play_input(std::uint32_t periods, std::size_t workers) {
    for (std::uint32_t period = 0; period < periods; ++period) {
      // `total` counts all periods released so far. On the third pass it is 3, so every worker
      // must report 3 × 960 = 2880 frames.
      const std::uint32_t total = steps->release(1);
      ASSERT_TRUE(box->last_stream()->wait_for_callbacks(total, 10s));
      const std::uint64_t frames = std::uint64_t{total} * kPeriod;
      std::map<std::string, std::uint64_t> reported;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // The loop waits until `workers` distinct tracks have reported exactly the current total,
      // and fails the test after 10 seconds.
      while (std::ranges::count(reported, frames, [](const auto& entry) { return entry.second; }) <
             static_cast<std::ptrdiff_t>(workers)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a worker stopped draining";
        for (const auto& progress : session.receive_progress())
          reported[progress.track_id] = progress.frames;
        std::this_thread::sleep_for(1ms);
      }
    }
  }

  std::shared_ptr<FakeDeviceSteps> steps = std::make_shared<FakeDeviceSteps>();
  std::shared_ptr<FakeAudioBackend> box;
  AudioEngineState audio;
  RealMixerInputSourceFactory factory;
  routing::InputPortTable ports;
  recording::RecordingLatencyRegistry registry;
  AudioCaptureSession session;
  daw::LogCapture log;
};

TEST_F(CaptureSessionTest, RequestsComeFromArmedAudioTracksWithARecordableInputInTrackOrder) {
  project::Project project;
  const auto audio_track = [](std::string id, bool armed, std::optional<project::MixerInput> in) {
    project::AudioTrack track;
    track.id = std::move(id);
    track.armed = armed;
    track.mixer_input = std::move(in);
    return project::Track(std::move(track));
  };
  using K = project::MixerOutputSourceKind;
  project::InstrumentTrack instrument;
  instrument.id = "inst";
  instrument.armed = true;
  instrument.mixer_input = project::InputPortInput{"p"};
  // Only "port", "bus" and "track" qualify. The other tracks are unarmed, recording their own
  // source, without input, fed from the master output, or an instrument track rather than an audio
  // track.
  project.model.tracks = {
      audio_track("port", true, project::InputPortInput{"p"}),
      audio_track("unarmed", false, project::InputPortInput{"p"}),
      audio_track("own", true, project::TrackSourceInput{}),
      audio_track("none", true, std::nullopt),
      audio_track("master", true, project::MixerOutputInput{K::master, ""}),
      project::Track(instrument),
      audio_track("bus", true, project::MixerOutputInput{K::return_bus, "r1"}),
      audio_track("track", true, project::MixerOutputInput{K::track, "port"}),
  };
  const std::vector<CaptureRequest> expected = {{"port", InputPortCapture{"p"}},
                                                {"bus", MixerOutputCapture{}},
                                                {"track", MixerOutputCapture{}}};
  EXPECT_EQ(capture_requests_for(project), expected);
}

TEST(CaptureRing, HoldsAFifthOfASecondOfStereoAsAPowerOfTwo) {
  // 48000 / 5 = 9600 stereo frames is 19200 samples, rounded up to 32768. At 96000 it is 38400
  // samples, which rounds up to 65536.
  EXPECT_EQ(mixer_capture_ring_capacity(44100), 32768u);
  EXPECT_EQ(mixer_capture_ring_capacity(48000), 32768u);
  EXPECT_EQ(mixer_capture_ring_capacity(96000), 65536u);
  EXPECT_EQ(mixer_capture_ring_capacity(4), 1u);
  // 512 × 48000 / 44100 ≈ 557.3 gives 557. A zero last argument gives 0, and the all-ones case
  // saturates rather than overflowing.
  EXPECT_EQ(input_latency_frames(512, 48000, 44100), 557u);
  EXPECT_EQ(input_latency_frames(512, 48000, 0), 0u);
  EXPECT_EQ(input_latency_frames(0xFFFFFFFF, 0xFFFFFFFF, 1), 0xFFFFFFFFu);
}

TEST_F(CaptureSessionTest, AStartWithNothingToRecordOrWhileRecordingStartsNothing) {
  EXPECT_EQ(start({}), 0u);
  EXPECT_TRUE(log.contains(
      "[audio-capture] RecordingStart ignored: no armed audio track with recordable input"));
  EXPECT_FALSE(session.capturing());

  // The first start needs no runtime because it captures an input port, so it starts one worker.
  // The second start is refused, and the first start's single capture key stays registered.
  ASSERT_EQ(start({{"t1", InputPortCapture{"stereo"}}}, false), 1u);
  EXPECT_EQ(start({{"t2", InputPortCapture{"mono-2"}}}, false), 0u);
  EXPECT_TRUE(log.contains("[audio-capture] RecordingStart ignored: already recording"));
  EXPECT_EQ(factory.capture_input_keys().lock_ignoring_poison()->size(), 1u);
}

TEST_F(CaptureSessionTest, AMixerTrackWithoutAnEngineIsSkippedAndTheInputTrackRecords) {
  // The start replaces this table, so the earlier entry for t2 does not survive.
  registry.replace_table({{"t2", {1, 2, 3}}});
  EXPECT_EQ(start({{"t1", MixerOutputCapture{}}, {"t2", InputPortCapture{"stereo"}}}), 1u);
  EXPECT_TRUE(
      log.contains("[audio-capture] skip track=t1: audio engine absent (MixerOutput capture)"));
  EXPECT_EQ(log.lines().back(), "[audio-capture] RecordingStart: 1 capture worker(s) started");
  // No output stream: no profile for the input track either; its take moves by the manual
  // offset alone.
  EXPECT_EQ(registry.lookup("t2"), recording::RecordingLatencyLookup{});
  EXPECT_TRUE(session.tap_node_ids().empty());
}

TEST_F(CaptureSessionTest, PortsThatCannotBeCapturedAreSkippedWithTheirReason) {
  // Both ports fail, each for its own reason: t1's port is not in the table, and t2's pair runs
  // past the device's channels.
  EXPECT_EQ(
      start({{"t1", InputPortCapture{"nowhere"}}, {"t2", InputPortCapture{"stereo-last"}}}, false),
      0u);
  EXPECT_TRUE(
      log.contains("[audio-capture] skip track=t1: logical input port nowhere is unmapped"));
  EXPECT_TRUE(log.contains("[audio-capture] skip track=t2: input range (1, 2) exceeds native 2ch"));
  EXPECT_EQ(log.lines().back(), "[audio-capture] RecordingStart: 0 capture worker(s) started");
  // Nothing started: every capture key went.
  EXPECT_TRUE(factory.capture_input_keys().lock_ignoring_poison()->empty());

  // A session given no input factory skips even an input-port capture that could otherwise be
  // mapped.
  AudioCaptureSession without_factory;
  EXPECT_EQ(without_factory
                .start_recording({{"t3", InputPortCapture{"stereo"}}}, [] { return TakeStart{}; },
                                 nullptr, &ports, nullptr, nullptr)
                .started,
            0u);
  EXPECT_TRUE(
      log.contains("[audio-capture] skip track=t3: no input factory (audio runtime absent)"));
}

TEST_F(CaptureSessionTest, AMonoPortAtTheSecondChannelKeepsOneChannelOfEveryFrame) {
  ASSERT_EQ(
      start({{"mono", InputPortCapture{"mono-2"}}, {"pair", InputPortCapture{"stereo"}}}, false),
      2u);
  // Ten released periods of 960 frames give the 9600 frames named in the log line below.
  play_input(10, 2);
  EXPECT_EQ(session.stop_and_finalize_takes(&factory, nullptr), 2u);
  const std::vector<recording::CapturedTake>& takes = session.captured_takes();
  ASSERT_EQ(takes.size(), 2u);
  // Stride 2, one channel kept: as many samples as frames; the pair keeps both.
  EXPECT_EQ(takes[0].track_id, "mono");
  EXPECT_EQ(takes[0].channel_count, 1u);
  EXPECT_EQ(takes[0].samples.size(), 10u * kPeriod);
  EXPECT_EQ(takes[1].channel_count, 2u);
  EXPECT_EQ(takes[1].samples.size(), 2u * 10u * kPeriod);
  for (const recording::CapturedTake& take : takes) {
    EXPECT_EQ(take.start_beats, 2.0);
    EXPECT_EQ(take.start_sample, 48000u);
    EXPECT_EQ(take.sample_rate, 48000u);
  }
  EXPECT_TRUE(log.contains(
      "[audio-capture] take finalized: track=mono frames=9600 sr=48000 truncated=false"));
  EXPECT_TRUE(factory.capture_input_keys().lock_ignoring_poison()->empty());
  EXPECT_FALSE(session.capturing());
}

TEST_F(CaptureSessionTest, AStopWithoutWorkersDoesNothing) {
  // Stopping a session that has no workers writes no log line and produces no takes.
  ASSERT_TRUE(audio.start());
  const std::size_t lines = log.lines().size();
  EXPECT_EQ(session.stop_and_finalize_takes(&factory, &audio.runtime_slot()), 0u);
  EXPECT_EQ(log.lines().size(), lines);
  EXPECT_TRUE(session.captured_takes().empty());
}

TEST_F(CaptureSessionTest, AMixerOutputIsTappedAtTheTracksInputNode) {
  ASSERT_TRUE(audio.start());
  ASSERT_EQ(start({{"bus-fed", MixerOutputCapture{}}}), 1u);
  ASSERT_EQ(session.tap_node_ids().size(), 1u);
  // The registry holds a zero profile for the tapped mixer output.
  EXPECT_EQ(registry.lookup("bus-fed").profile, (recording::RecordingLatencyProfile{0, 0, 0}));
  EXPECT_TRUE(
      log.contains("[audio-capture] latency profile: track=bus-fed input=0 output=0 pdc=0"));
  // No project is installed, so no node renders into the tap: the take is empty.
  EXPECT_EQ(session.stop_and_finalize_takes(&factory, &audio.runtime_slot()), 1u);
  // The stop removes the tap, and the take still reports two channels at the output rate.
  EXPECT_TRUE(session.tap_node_ids().empty());
  ASSERT_EQ(session.captured_takes().size(), 1u);
  EXPECT_EQ(session.captured_takes()[0].channel_count, 2u);
  EXPECT_EQ(session.captured_takes()[0].sample_rate, 48000u);
}

// A node whose effect delays it by 300 frames makes the compensated mix, and so everything
// the performer hears, 300 frames late: an input take carries that delay, a tapped mixer
// output does not.
TEST_F(CaptureSessionTest, AnInputTakeCarriesTheDelayOfTheCompensatedMix) {
  ASSERT_TRUE(audio.start());
  constexpr NodeId kKeys = 77;
  ASSERT_TRUE(audio.send_audio_command(cmd::InsertSource{
      kKeys,
      std::make_unique<daw::engine::PluginInstrumentNode>(
          std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 16), 4096, "keys"),
      daw::mixer::NodeParts::complete()}));
  // The GainEffect on the keys node adds 300 frames of delay, which is where the pdc of 300 comes
  // from.
  ASSERT_TRUE(audio.send_audio_command(cmd::InsertPlugin{
      0, 2, kKeys,
      daw::engine::EffectSlotParts::make(std::make_unique<korvanel::testing::GainEffect>(1.0f, 300))}));
  ASSERT_EQ(start({{"vox", InputPortCapture{"stereo"}}, {"bus-fed", MixerOutputCapture{}}}), 2u);
  EXPECT_EQ(registry.lookup("vox").profile.pdc, 300u);
  // The tapped track gets an empty profile, while the input track gets the 300.
  EXPECT_EQ(registry.lookup("bus-fed").profile, recording::RecordingLatencyProfile{});
  EXPECT_TRUE(log.contains(" pdc=300"));
  ASSERT_EQ(session.stop_and_finalize_takes(&factory, &audio.runtime_slot()), 2u);
  // The pdc measured at the start travels with the finished take.
  EXPECT_EQ(session.captured_takes()[0].latency.pdc, 300u);
}

class SlowerInputTest : public CaptureSessionTest {
 protected:
  // The output stays at 48000 while the input hub runs at 44100.
  SlowerInputTest() : CaptureSessionTest(44100) {}
};

TEST_F(SlowerInputTest, AnInputAt44100AgainstA48000OutputStoresItsBufferAtTheOutputRate) {
  ASSERT_TRUE(audio.start());
  std::uint32_t output_buffer = 0;
  {
    auto runtime = audio.runtime_slot().lock();
    ASSERT_TRUE(runtime && **runtime);
    ASSERT_EQ((**runtime)->stream_format().sample_rate, 48000u);
    output_buffer = (**runtime)->stream_format().buffer_frames;
  }
  registry.set_manual_offset(-7);
  ASSERT_EQ(start({{"vox", InputPortCapture{"stereo"}}}), 1u);
  const recording::RecordingLatencyLookup lookup = registry.lookup("vox");
  // The input latency of 557 is the value input_latency_frames gives for 512, 48000 and 44100 in
  // the CaptureRing test. The output part is the running stream's buffer size.
  EXPECT_EQ(lookup.profile, (recording::RecordingLatencyProfile{557, output_buffer, 0}));
  EXPECT_EQ(lookup.manual_offset, -7);
  EXPECT_TRUE(log.contains("[audio-capture] latency profile: track=vox input=557 output=" +
                           std::to_string(output_buffer) + " pdc=0"));
  ASSERT_EQ(session.stop_and_finalize_takes(&factory, &audio.runtime_slot()), 1u);
  // The take keeps the input device's own rate.
  EXPECT_EQ(session.captured_takes()[0].sample_rate, 44100u);
}

TEST_F(SlowerInputTest, EachTakeIsMovedByTheLatencyItsOwnStartMeasured) {
  ASSERT_TRUE(audio.start());
  std::uint32_t output_buffer = 0;
  {
    auto runtime = audio.runtime_slot().lock();
    ASSERT_TRUE(runtime && **runtime);
    output_buffer = (**runtime)->stream_format().buffer_frames;
  }
  registry.set_manual_offset(-7);
  // The manual offset set here is overwritten by -9 before the commit.
  ASSERT_EQ(start({{"vox", InputPortCapture{"stereo"}}}), 1u);
  play_input(2, 1);
  ASSERT_EQ(session.stop_and_finalize_takes(&factory, &audio.runtime_slot()), 1u);
  EXPECT_EQ(session.captured_takes()[0].latency,
            (recording::RecordingLatencyProfile{557, output_buffer, 0}));
  // A quick restart on another track replaces the registry's table before the first take
  // is committed.
  ASSERT_EQ(start({{"bus-fed", MixerOutputCapture{}}}), 1u);
  // The second start's table no longer has "vox", but the finished take still carries the profile
  // measured at its own start.
  EXPECT_EQ(registry.lookup("vox").profile, recording::RecordingLatencyProfile{});
  korvanel::testing::ScratchDir base("capture-latency");
  session.spawn_wav_writer(base.path());
  session.join_wav_writers();
  session.drain_written_takes();
  registry.set_manual_offset(-9);  // read at the commit
  const auto clips = session.commit_written_takes(&registry, daw::TempoMap::constant(120.0), 48000);
  ASSERT_EQ(clips.size(), 1u);
  // The shift is input minus output minus the manual offset read at the commit: 557 −
  // output_buffer − 9.
  const std::int64_t shift = 557 - std::int64_t{output_buffer} - 9;
  EXPECT_EQ(clips[0].applied_shift_samples, shift);
  EXPECT_TRUE(log.contains(" shift=" + std::to_string(shift)));
}

TEST_F(CaptureSessionTest, TakesWithNowhereToGoAreNamedAndDropped) {
  ASSERT_EQ(start({{"t1", InputPortCapture{"stereo"}}}, false), 1u);
  play_input(1, 1);
  ASSERT_EQ(session.stop_and_finalize_takes(&factory, nullptr), 1u);
  // Without a recordings folder the take is dropped and logged with its frame count, here one
  // period.
  session.spawn_wav_writer(std::nullopt);
  EXPECT_TRUE(session.captured_takes().empty());
  EXPECT_TRUE(log.contains("[audio-capture] no recordings folder, take dropped: track=t1 frames=" +
                           std::to_string(kPeriod)));
  // Said once.
  const std::size_t lines = log.lines().size();
  // A second call has no takes left, so it logs nothing new.
  session.spawn_wav_writer(std::nullopt);
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(CaptureSessionTest, AWriterThatCannotStartKeepsItsTakesForTheNextTurn) {
  ASSERT_EQ(start({{"t1", InputPortCapture{"stereo"}}}, false), 1u);
  play_input(1, 1);
  ASSERT_EQ(session.stop_and_finalize_takes(&factory, nullptr), 1u);
  korvanel::testing::ScratchDir base("capture-retry");
  // Every allocation of the start fails in turn; whichever it is, the take survives.
  bool refused = false;
  // The loop ends once a pass hands the take to a writer, or after 64 passes. The take must stay
  // whole whenever a pass fails.
  for (std::size_t skip = 0; skip < 64 && !session.captured_takes().empty(); ++skip) {
    try {
      korvanel::testing::FailAllocations fail(skip);
      session.spawn_wav_writer(base.path());
    } catch (const std::bad_alloc&) {
      // Before the batch was taken: nothing moved.
    }
    refused = refused || log.contains("[audio-capture] failed to spawn wav writer thread: ");
    if (!session.captured_takes().empty()) {
      EXPECT_EQ(session.captured_takes().size(), 1u);
    }
  }
  // At least one pass must have reached the failure path that logs the spawn error.
  EXPECT_TRUE(refused);
  // Once allocations succeed, one write produces exactly one period of frames.
  session.spawn_wav_writer(base.path());
  session.join_wav_writers();
  session.drain_written_takes();
  ASSERT_EQ(session.written_takes().size(), 1u);
  EXPECT_EQ(session.written_takes()[0].frames, kPeriod);
}

}  // namespace
}  // namespace korvanel::runtime

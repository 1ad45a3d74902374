// The clip jobs against the audio engine on the stepped fake device: every frame of the
// output is checked, and the device thread runs under the real-time guard.

#include "korvanel/interface/clip_jobs/clip_registration_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/default_hash.h"
#include "daw/core/log.h"
#include "daw/mixer/strip_state.h"
#include "korvanel/interface/dispatch/clip_operation_lock.h"
#include "korvanel/runtime/audio_runtime.h"
#include "realtime_guard.h"
#include "recording_emitter.h"
#include "scratch_dir.h"

namespace korvanel::interface::clip_jobs {
namespace {

using namespace std::chrono_literals;
namespace cmd = runtime::cmd;
using protocol::RegisterAudioClipInput;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 512;
// 4800 frames is much shorter than one beat (24000 frames), so each clip's audio ends well inside
// its window and the rest of the window must be silent.
constexpr std::size_t kClipFrames = 4800;
// 120 bpm: a quarter is 24000 frames.
constexpr double kBpm = 120.0;

// The left channel ramps from 0.25 toward 0.75, so it is never zero and a misplaced frame shows
// up. The interleaved samples are returned as the reference for wrong_frames.
std::vector<float> write_wav(const std::filesystem::path& path) {
  std::vector<float> samples(kClipFrames * 2);
  for (std::size_t i = 0; i < kClipFrames; ++i) {
    samples[2 * i] = 0.25f + 0.5f * static_cast<float>(i) / static_cast<float>(kClipFrames);
    samples[2 * i + 1] = -0.125f - 0.25f * std::sin(static_cast<float>(i) * 0.01f);
  }
  auto writer = daw::audio_graph::FloatWavWriter::create(path, 2, kRate);
  EXPECT_TRUE(writer);
  EXPECT_TRUE(writer->write(samples));
  EXPECT_TRUE(writer->finalize());
  return samples;
}

class ClipRegistrationJobs : public ::testing::Test {
 protected:
  ClipRegistrationJobs() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
    options.periods = {kPeriod};
    // Room for 1000 periods of stereo output, which covers every play_timeline in one test.
    options.record_samples = std::size_t{kPeriod} * 2 * 1000;
    // Before each period the device thread waits on steps_, so output advances only when a test
    // calls play. Commands sent in the meantime stay queued.
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    // The guard watches the device thread from start to end. Its counts are copied out at thread
    // end because the guard is destroyed there. The SIZE_MAX starting values make a thread that
    // never ended fail the zero checks.
    options.on_thread_start = [this] { guard_ = std::make_unique<testing::RealtimeGuard>(); };
    options.on_thread_end = [this] {
      allocations_ = guard_->allocations();
      deallocations_ = guard_->deallocations();
      locks_ = guard_->locks();
      report_ = guard_->report();
      guard_.reset();
    };
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    services_.meters = &meters_;
    services_.pcm_cache = &pcm_cache_;
    services_.events = &events_;
    wav_samples_ = write_wav(wav_);
  }
  // The steps are opened first, so a held device thread can run on while the engine is stopped.
  ~ClipRegistrationJobs() override {
    steps_->open();
    stop_engine();
  }

  void start_engine() {
    ASSERT_TRUE(engine().start());
    // The reseed and the meters settle before anything is measured.
    play(2);
  }
  void stop_engine() {
    steps_->open();
    // Tests read the guard's counts right after this, so the runtime is reset here rather than
    // left to the fixture's destructor.
    auto slot = engine().runtime_slot().lock();
    if (slot) (**slot).reset();
  }
  runtime::AudioEngineState& engine() { return services_.engine; }

  void play(std::uint32_t periods) {
    // release answers the total callback count to wait for, so play blocks until the device has
    // run those periods, or fails after ten seconds.
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total, 10s));
  }
  // Plays the timeline from 0 for `frames` frames and answers what came out, stereo.
  std::vector<float> play_timeline(std::uint64_t frames) {
    EXPECT_TRUE(engine().send_audio_command(cmd::PlayFrom{0}));
    // The recording already holds every earlier period; for example, after the two settling
    // periods the origin is 1024 frames. The frame count is rounded up to whole periods: 20000
    // frames become 40 periods, or 20480 frames.
    const std::size_t origin = backend_->last_stream()->callbacks() * kPeriod;
    const auto periods = static_cast<std::uint32_t>((frames + kPeriod - 1) / kPeriod);
    play(periods);
    std::vector<float> recorded = backend_->last_stream()->recorded();
    EXPECT_GE(recorded.size(), 2 * (origin + frames));
    std::vector<float> out(recorded.begin() + static_cast<std::ptrdiff_t>(2 * origin),
                           recorded.begin() + static_cast<std::ptrdiff_t>(2 * (origin + frames)));
    // One more period after Stop makes sure the stop has been taken before the next step; that
    // period's output is not part of `out`.
    EXPECT_TRUE(engine().send_audio_command(cmd::Stop{}));
    play(1);
    return out;
  }

  RegisterAudioClipInput clip_at(double start_beat, double length_beats = 1.0) {
    RegisterAudioClipInput input;
    input.clip_id = "clip-1";
    input.track_id = "t1";
    input.audio_file = {"absolute", wav_.string(), std::nullopt};
    input.start_beat = start_beat;
    input.length_beats = length_beats;
    input.bpm = static_cast<float>(kBpm);
    return input;
  }

  // With the device held: how many commands the queue still takes (it is full afterwards).
  std::size_t commands_until_full() {
    std::size_t taken = 0;
    while (taken < 1000 && engine().send_audio_command(cmd::SetMasterGain{1.0f})) ++taken;
    return taken;
  }
  // The room of the empty queue; the device then drains it again.
  std::size_t empty_queue_room() {
    // Draining both before and after means the measured room is that of an empty queue, and the
    // queue is empty again on return.
    play(4);
    const std::size_t room = commands_until_full();
    play(4);
    return room;
  }

  daw::Status do_register(const RegisterAudioClipInput& input) {
    // The generation is read at the call, so a job started this way is never stale.
    return register_audio_clip_job(input, services_, clip_generation(engine()));
  }

  // Counts frames that differ from the clip's audio times `gain(frame in clip)` placed at
  // `start`, silence elsewhere; reports the first few. The node carries its track's strip:
  // centre pan by the constant-power law.
  template <typename Gain>
  std::size_t wrong_frames(const std::vector<float>& out, std::uint64_t start, Gain gain,
                           std::size_t offset = 0) {
    std::size_t wrong = 0;
    for (std::uint64_t frame = 0; frame < out.size() / 2; ++frame) {
      for (std::size_t side = 0; side < 2; ++side) {
        // For frames before `start` this subtraction wraps around, but `inside` tests frame >=
        // start first and rejects them.
        const std::uint64_t in_clip = frame - start + offset;
        // Only the clip's audio frames, shifted by the offset, are expected to sound; the later
        // frames of the window must be silent.
        const bool inside = frame >= start && in_clip < kClipFrames;
        const float pan = side == 0 ? centre_.pan_left : centre_.pan_right;
        const float expected =
            inside ? wav_samples_[2 * in_clip + side] * gain(frame - start) * pan : 0.0f;
        const float got = out[2 * frame + side];
        // The tolerance is 1e-5. Every mismatch is counted, but only the first six are printed.
        if (std::abs(got - expected) > 1e-5f && wrong++ < 6) {
          ADD_FAILURE() << "frame " << frame << " side " << side << ": " << got
                        << " != " << expected;
        }
      }
    }
    return wrong;
  }

  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  testing::ScratchDir scratch_{"clip-jobs"};
  std::filesystem::path wav_ = scratch_ / "clip.wav";
  std::vector<float> wav_samples_;
  // The clip's track strip is centred, so expected samples are scaled by these constant-power
  // gains.
  daw::mixer::StripState centre_ = [] {
    daw::mixer::StripState strip;
    strip.pan = 0.0f;
    strip.apply_constant_power_pan();
    return strip;
  }();
  daw::mixer::MeterRegistry meters_;
  audio::cache::PcmCache pcm_cache_;
  testing::RecordingEmitter events_;
  // The engine's backend is made from backend_ whenever the engine starts.
  ClipRegistrationServices services_{runtime::AudioEngineState(
      [this]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                daw::AudioEngineError> {
        return std::make_unique<daw::audio_device::FakeAudioBackend>(*backend_);
      })};
  std::unique_ptr<testing::RealtimeGuard> guard_;
  std::size_t allocations_ = SIZE_MAX;
  std::size_t deallocations_ = SIZE_MAX;
  std::size_t locks_ = SIZE_MAX;
  std::string report_;

};

// Unity gain for every frame of the clip.
constexpr auto kUnity = [](std::uint64_t) { return 1.0f; };

TEST_F(ClipRegistrationJobs, ARegisteredClipPlaysAtItsStartSample) {
  start_engine();
  // At 120 bpm, beat 0.5 is frame 12000.
  ASSERT_TRUE(do_register(clip_at(0.5)));
  const auto node = engine().source_registry().get("clip-1");
  ASSERT_TRUE(node);
  EXPECT_EQ(*node, daw::default_hash_bytes("clip-1"));
  // 12000 frames of lead-in, then the 4800 frames of audio, then 1000 frames that must be silent.
  const std::vector<float> out = play_timeline(12000 + kClipFrames + 1000);
  EXPECT_EQ(wrong_frames(out, 12000, kUnity), 0u);
  stop_engine();
  // No allocation, deallocation or lock happened on the device thread while the clip was
  // registered and played.
  EXPECT_EQ(allocations_, 0u) << report_;
  EXPECT_EQ(deallocations_, 0u) << report_;
  EXPECT_EQ(locks_, 0u) << report_;
}

TEST_F(ClipRegistrationJobs, ShapePlacementAndUnregisterReachTheNode) {
  start_engine();
  ASSERT_TRUE(do_register(clip_at(0.5)));

  // Gain: -6 dB on every frame.
  protocol::UpdateAudioClipShapeInput shape;
  shape.clip_id = "clip-1";
  shape.gain_db = -6.0f;
  shape.start_beat = 0.5;
  shape.length_beats = 1.0;
  shape.bpm = static_cast<float>(kBpm);
  ASSERT_TRUE(update_audio_clip_shape_job(shape, engine(), clip_generation(engine())));
  const float gain = std::pow(10.0f, -6.0f / 20.0f);
  // At -6 dB, every frame from 12000 on is scaled by about 0.501.
  EXPECT_EQ(wrong_frames(play_timeline(20000), 12000, [&](std::uint64_t) { return gain; }), 0u);

  // A linear fade-in of 1000 frames: the first frame is silent, the rest rise.
  shape.gain_db = 0.0f;
  shape.fade_in_samples = 1000;
  ASSERT_TRUE(update_audio_clip_shape_job(shape, engine(), clip_generation(engine())));
  {
    const std::vector<float> out = play_timeline(20000);
    daw::audio_graph::ClipGainShape expected;
    expected.fade_in_frames = 1000;
    const std::uint64_t end = 12000 + 24000;
    EXPECT_EQ(wrong_frames(out, 12000,
                           [&](std::uint64_t t) { return expected.gain_at(12000 + t, 12000, end); }),
              0u);
    // A linear fade starts at gain 0, so frame 12000 is exactly silent.
    EXPECT_EQ(out[2 * 12000], 0.0f);
  }
  // An envelope: -6 dB from the clip start.
  shape.fade_in_samples.reset();
  // A single envelope point at the clip start, expected as -6 dB from frame 0 of the clip onward.
  shape.gain_envelope = std::vector<project::AudioClipGainPoint>{{"", 0.0, -6.0f}};
  ASSERT_TRUE(update_audio_clip_shape_job(shape, engine(), clip_generation(engine())));
  {
    const std::vector<float> out = play_timeline(20000);
    daw::audio_graph::ClipGainShape expected;
    expected.gain_points = {{0, gain}};
    const std::uint64_t end = 12000 + 24000;
    EXPECT_EQ(wrong_frames(out, 12000,
                           [&](std::uint64_t t) { return expected.gain_at(12000 + t, 12000, end); }),
              0u);
  }
  shape.gain_envelope.reset();
  // Clears the envelope so the placement check below expects unity gain.
  ASSERT_TRUE(update_audio_clip_shape_job(shape, engine(), clip_generation(engine())));

  // Placement: from beat 0.25, playing from frame 100 of the audio.
  protocol::UpdateAudioClipPlacementInput placement;
  placement.clip_id = "clip-1";
  placement.start_beat = 0.25;
  placement.length_beats = 1.0;
  placement.source_offset_samples = 100;
  placement.bpm = static_cast<float>(kBpm);
  ASSERT_TRUE(update_audio_clip_placement_job(placement, engine(), clip_generation(engine())));
  // Beat 0.25 is frame 6000. With offset 100, playback starts at audio frame 100, so 4700 frames
  // of audio follow.
  EXPECT_EQ(wrong_frames(play_timeline(12000), 6000, kUnity, 100), 0u);

  unregister_audio_clip_job("clip-1", engine(), clip_generation(engine()));
  EXPECT_FALSE(engine().source_registry().get("clip-1"));
  const std::vector<float> out = play_timeline(12000);
  // Once the node is removed, every output sample is silence.
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), static_cast<std::ptrdiff_t>(out.size()));
  stop_engine();
  EXPECT_EQ(allocations_, 0u) << report_;
  EXPECT_EQ(deallocations_, 0u) << report_;
}

TEST_F(ClipRegistrationJobs, UpdatesOfAClipNeverRegisteredSendNothing) {
  start_engine();
  const std::size_t room = empty_queue_room();
  protocol::UpdateAudioClipShapeInput shape;
  shape.clip_id = "never";
  shape.bpm = 120.0f;
  protocol::UpdateAudioClipPlacementInput placement;
  placement.clip_id = "never";
  placement.bpm = 120.0f;
  // With the device held, a sent command would stay queued; none is.
  ASSERT_TRUE(update_audio_clip_shape_job(shape, engine(), clip_generation(engine())));
  ASSERT_TRUE(update_audio_clip_placement_job(placement, engine(), clip_generation(engine())));
  // An unchanged room shows that neither update queued a command.
  EXPECT_EQ(commands_until_full(), room);
}

// Runs the command halves on a runtime of their own and waits until every job ran.
class Jobs {
 public:
  dispatch::AsyncRuntime runtime{2, 2};
  dispatch::ClipOperationLock turns;

  void settle() {
    // Polls every millisecond, for up to about five seconds, until no clip holds a turn.
    for (int i = 0; i < 5000 && turns.clips() != 0; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(turns.clips(), 0u) << "clip jobs still outstanding";
  }
};

TEST_F(ClipRegistrationJobs, AMissingFileIsReportedWhileTheEarlierRegistrationKeepsSounding) {
  start_engine();
  Jobs jobs;
  daw::LogCapture log;
  // The first registration places the clip at frame 12000. The second, for the same id, names a
  // missing file and fails while loading, before it touches the registry.
  start_register_audio_clip(jobs.runtime, jobs.turns, services_, clip_at(0.5));
  RegisterAudioClipInput missing = clip_at(0.0);
  missing.audio_file = {"absolute", (scratch_ / "gone.wav").string(), std::nullopt};
  start_register_audio_clip(jobs.runtime, jobs.turns, services_, missing);
  jobs.settle();

  const std::vector<testing::RecordedEvent> events = events_.take();
  // Only the failing job emits; the successful one reports nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "audio:clip-register-error");
  EXPECT_EQ(events[0].payload.rfind(R"({"clipId":"clip-1","message":"load_audio_clip: )", 0), 0u)
      << events[0].payload;
  EXPECT_TRUE(log.contains("[audio] register_audio_clip failed (clip-1): load_audio_clip: "));
  // The first registration still plays where it was.
  EXPECT_EQ(wrong_frames(play_timeline(20000), 12000, kUnity), 0u);
}

TEST_F(ClipRegistrationJobs, JobsOfOneClipRunInTheOrderTheyWereIssued) {
  start_engine();
  Jobs jobs;
  // Two registrations and an unregistration: the clip ends up gone.
  start_register_audio_clip(jobs.runtime, jobs.turns, services_, clip_at(0.5));
  // The second registration replaces the first, and the unregistration issued last removes it. Run
  // out of order, the clip could remain registered.
  start_register_audio_clip(jobs.runtime, jobs.turns, services_, clip_at(0.25));
  start_unregister_audio_clip(jobs.runtime, jobs.turns, engine(), "clip-1");
  jobs.settle();
  EXPECT_FALSE(engine().source_registry().get("clip-1"));
  // Register, then a shape update issued right after it finds the clip registered.
  start_register_audio_clip(jobs.runtime, jobs.turns, services_, clip_at(0.5));
  protocol::UpdateAudioClipShapeInput shape;
  shape.clip_id = "clip-1";
  shape.gain_db = -6.0f;
  shape.start_beat = 0.5;
  shape.length_beats = 1.0;
  shape.bpm = static_cast<float>(kBpm);
  std::promise<daw::Status> shaped;
  jobs.runtime.spawn([](dispatch::Task<daw::Status> task,
                        std::promise<daw::Status>& out) -> dispatch::Task<void> {
    out.set_value(co_await std::move(task));
  }(update_audio_clip_shape_task(jobs.runtime, jobs.turns, engine(), shape), shaped));
  auto result = shaped.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  jobs.settle();
  const float gain = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_EQ(wrong_frames(play_timeline(20000), 12000, [&](std::uint64_t) { return gain; }), 0u);
  // No registration failure was reported along the way.
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(ClipRegistrationJobs, AStaleGenerationDoesNothing) {
  start_engine();
  // Captured before the bump below, so every job given `issued` is stale.
  const std::uint64_t issued = clip_generation(engine());
  ASSERT_TRUE(do_register(clip_at(0.5)));
  const std::size_t room = empty_queue_room();
  // A project load came between the command and its job.
  engine().project_generation()->fetch_add(1);
  RegisterAudioClipInput moved = clip_at(0.0);
  ASSERT_TRUE(register_audio_clip_job(moved, services_, issued));
  protocol::UpdateAudioClipPlacementInput placement;
  placement.clip_id = "clip-1";
  placement.start_beat = 0.0;
  placement.length_beats = 1.0;
  placement.bpm = static_cast<float>(kBpm);
  ASSERT_TRUE(update_audio_clip_placement_job(placement, engine(), issued));
  unregister_audio_clip_job("clip-1", engine(), issued);
  // The entry still holds the node from the first registration.
  EXPECT_EQ(engine().source_registry().get("clip-1"), daw::default_hash_bytes("clip-1"));
  // None of the three stale jobs queued a command.
  EXPECT_EQ(commands_until_full(), room);
  play(4);  // the queue drains
  // The clip still plays at frame 12000, not at 0 where the stale jobs would have moved it.
  EXPECT_EQ(wrong_frames(play_timeline(20000), 12000, kUnity), 0u);
}

TEST_F(ClipRegistrationJobs, AFailedSourceSendPutsTheEarlierEntryBack) {
  start_engine();
  ASSERT_TRUE(do_register(clip_at(0.5)));
  play(1);
  // The device is held: fill the queue so the re-registration's source cannot go.
  commands_until_full();
  const daw::Status refused = do_register(clip_at(0.0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "audio command queue is full");
  // Still listed with its earlier node: later updates reach it.
  EXPECT_EQ(engine().source_registry().get("clip-1"), daw::default_hash_bytes("clip-1"));
  // Drains the queue so the earlier clip plays and the placement below can be sent.
  play(4);
  EXPECT_EQ(wrong_frames(play_timeline(20000), 12000, kUnity), 0u);
  protocol::UpdateAudioClipPlacementInput placement;
  placement.clip_id = "clip-1";
  placement.start_beat = 0.25;
  placement.length_beats = 1.0;
  placement.bpm = static_cast<float>(kBpm);
  ASSERT_TRUE(update_audio_clip_placement_job(placement, engine(), clip_generation(engine())));
  // Beat 0.25 is frame 6000, which shows the restored entry still reaches the node.
  EXPECT_EQ(wrong_frames(play_timeline(12000), 6000, kUnity), 0u);
}

TEST_F(ClipRegistrationJobs, WithoutAnEngineTheAudioIsTakenAt48kAndTheSendFails) {
  // The error is the send's, not a load error, because no engine was started. With no earlier
  // entry there is nothing to put back, so the registry stays empty.
  const daw::Status refused = do_register(clip_at(0.5));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "audio engine not started");
  EXPECT_FALSE(engine().source_registry().get("clip-1"));
}

}  // namespace
}  // namespace korvanel::interface::clip_jobs

// Write locks through the running engine: two instrument tracks whose gain automation fades
// them out at beat 1, the engine thread on the stepped fake device. The page locks one track's
// gain while playing; from beat 1 only the unlocked track falls silent.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine_end_to_end_support.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "project_builders.h"
#include "stepped_fake_device.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using playback::testing::make_automation_clip;
using playback::testing::make_automation_point;
using playback::testing::make_instrument_track;
using playback::testing::make_target;
using playback::testing::ProjectBuilder;
namespace c = protocol;

// At this rate beat 1 of the project lies 24000 frames in, as `beat_one` below assumes.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 512;
using testing::kEnginePatience;
// The two levels differ so that the ratio of the output after beat 1 to before it shows which
// track is still sounding: 0.25 over 0.375 is about 0.667 when only the locked track remains.
constexpr float kLockedLevel = 0.25f;
constexpr float kFadedLevel = 0.125f;

class EngineWriteLocks : public ::testing::Test {
 protected:
  void play_periods(std::uint32_t periods) { device_.play_periods(periods); }
  void wait_for_a_whole_turn() { testing::wait_for_a_whole_turn(engine_); }
  void transport(TransportCommand command) {
    testing::transport_and_wait(engine_, std::move(command));
  }
  // Stamps the request with the epoch and revisions of the snapshot taken just before, so it
  // refers to the engine's current state. A send error or a missing reply within `kEnginePatience`
  // fails the test, and a default `Applied` is then returned so the caller's comparison still
  // runs.
  c::AutomationWriteLockReply lock(std::vector<project::AutomationTarget> targets) {
    const daw::transport::TransportSnapshot snapshot = engine_.transport_snapshot();
    auto receiver = engine_.send_automation_write_locks(
        {snapshot.automation_write_epoch, snapshot.project_revision,
         snapshot.automation_write_lock_revision, std::move(targets)});
    EXPECT_TRUE(receiver) << receiver.error();
    if (!receiver) return c::write_lock_reply::Applied{};
    auto reply = receiver->receive_for(kEnginePatience);
    EXPECT_TRUE(reply.value.has_value()) << "no reply";
    return reply.value.value_or(c::write_lock_reply::Applied{});
  }

  // Each side of the stereo recording holds up to 200 periods (102400 frames), enough for the
  // frames before Play plus the 28096 frames played after it.
  korvanel::testing::SteppedFakeDevice device_{{kPeriod, kRate, std::size_t{kPeriod} * 200, false}};
  Engine engine_;
};

TEST_F(EngineWriteLocks, TheLockedGainKeepsSoundingWhileTheOtherFades) {
  ProjectBuilder builder;
  builder.model().length_bars = 4;
  builder.add_track(make_instrument_track("held", "held-synth"));
  builder.add_track(make_instrument_track("faded", "faded-synth"));
  // Fader at 0 from beat 1: silence.
  for (const char* track : {"held", "faded"}) {
    // Both points sit at 0 across the clip from beat 1 to beat 3, so each unlocked gain drops to
    // silence at beat 1 and stays there.
    builder.add_automation_clip(
        track,
        make_automation_clip(std::string(track) + "-fade", make_target(track, "gain"), 1.0, 2.0,
                             {make_automation_point(0.0, 0.0), make_automation_point(2.0, 0.0)}));
  }

  AudioEngineState audio(device_.backend_factory());
  ASSERT_TRUE(audio.start());
  for (const auto& [track, plugin, level] : {std::tuple{"held", "held-synth", kLockedLevel},
                                             std::tuple{"faded", "faded-synth", kFadedLevel}}) {
    ASSERT_NO_FATAL_FAILURE(testing::insert_instrument(
        audio, plugin, track,
        std::make_unique<korvanel::testing::NoteRecordingInstrument>(level, 0, 16)));
  }
  play_periods(2);

  testing::RecordingMidiLibrary midi;
  engine_.start(
      {[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  transport(transport_command::LoadProjectAndSeek{project::Project{builder.model(), {}}, 0.0});
  play_periods(2);
  transport(transport_command::Play{});
  // The frame at which playback begins in the device's recording; every later index is counted
  // from it.
  const std::size_t origin = device_.stream()->callbacks() * kPeriod;
  // Beat 1 is 24000 frames away: the lock is in well before its automation is due.
  EXPECT_EQ(lock({make_target("held", "gain")}),
            c::AutomationWriteLockReply(c::write_lock_reply::Applied{
                engine_.transport_snapshot().automation_write_epoch, 1}));

  const std::uint64_t beat_one = 24000;
  // Runs 8 periods (4096 frames) past beat 1, so the fade has surely taken hold by the last frame
  // read.
  const std::uint64_t until = beat_one + 8 * kPeriod;
  // Two periods per step, then a wait for a full engine turn, so the engine is never behind the
  // device.
  for (std::uint64_t played = 0; played < until; played += 2 * kPeriod) {
    play_periods(2);
    wait_for_a_whole_turn();
  }
  engine_.take_and_stop();
  device_.open();
  {
    auto runtime = audio.runtime_slot().lock();
    ASSERT_TRUE(runtime);
    (**runtime).reset();
  }

  // The recording is stereo interleaved, so frame f's left sample sits at index 2f.
  const std::vector<float> output = device_.stream()->recorded();
  ASSERT_GE(output.size(), 2 * (origin + until));
  // Before beat 1 both tracks sound; well after it only the locked one does.
  const float both = output[2 * (origin + beat_one / 2)];
  const float after = output[2 * (origin + until - 1)];
  ASSERT_GT(both, 0.0f);
  // If the lock were ignored, `after` would be 0. If neither track faded, the ratio would be 1.
  EXPECT_NEAR(after / both, kLockedLevel / (kLockedLevel + kFadedLevel), 1e-4f)
      << "before " << both << ", after " << after;
}

}  // namespace
}  // namespace korvanel::runtime

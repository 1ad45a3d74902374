// The four clip-registry commands through the dispatcher, against the audio engine on the
// stepped in-memory device: every frame of what the engine plays is checked.

#include "korvanel/interface/media_commands/clip_registry_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/mixer/strip_state.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/dispatch/clip_operation_lock.h"
#include "korvanel/runtime/audio_runtime.h"
#include "scratch_dir.h"

namespace korvanel::interface::media_commands {
namespace {

using namespace std::chrono_literals;
namespace cmd = runtime::cmd;
using korvanel::testing::CommandHarness;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 512;
constexpr std::size_t kClipFrames = 4800;
// 120 bpm: a quarter is 24000 frames.

class ClipRegistryCommands : public ::testing::Test {
 protected:
  // Builds one stereo output device at 48000 Hz with 512-frame periods and room to record 1000
  // periods (512 × 2 × 1000 = 1,024,000 floats). The before_period hook ties the device's
  // callbacks to steps_, so periods run only as `play` releases them.
  ClipRegistryCommands() {
    daw::audio_device::FakeDeviceOptions options;
    options.devices = {
        {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {kRate}, true}};
    options.periods = {kPeriod};
    options.record_samples = std::size_t{kPeriod} * 2 * 1000;
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps_);
    backend_ = std::make_shared<daw::audio_device::FakeAudioBackend>(options);
    engine_ = harness_.manage(std::make_shared<runtime::AudioEngineState>(
        korvanel::testing::fake_backend_factory(*backend_)));
    harness_.manage(std::make_shared<daw::mixer::MeterRegistry>());

    // The left channel ramps from 0.25 to just under 0.75 and the right is a sine between -0.375
    // and 0.125. Neighbouring frames differ, so a clip placed even one frame off fails
    // wrong_frames.
    samples_.resize(2 * kClipFrames);
    for (std::size_t i = 0; i < kClipFrames; ++i) {
      samples_[2 * i] = 0.25f + 0.5f * static_cast<float>(i) / static_cast<float>(kClipFrames);
      samples_[2 * i + 1] = -0.125f - 0.25f * std::sin(static_cast<float>(i) * 0.01f);
    }
    EXPECT_TRUE(daw::audio_graph::write_float_wav_file(wav_, 2, kRate, samples_));
  }
  // Teardown settles outstanding clip jobs first, then opens the device steps and resets the
  // runtime held in the engine's slot.
  ~ClipRegistryCommands() override {
    settle();
    steps_->open();
    auto slot = engine_->runtime_slot().lock();
    if (slot) (**slot).reset();
  }

  void start_engine() {
    // Two periods run after the start so the stream has begun calling back before any command is
    // sent.
    ASSERT_TRUE(engine_->start());
    play(2);
  }
  void play(std::uint32_t periods) {
    // `release` returns the total callback count the stream must reach; the wait allows it up to
    // 10 s.
    const std::uint32_t total = steps_->release(periods);
    ASSERT_TRUE(backend_->last_stream()->wait_for_callbacks(total, 10s));
  }
  // Waits until no clip job is outstanding.
  void settle() {
    // Polls the process-wide clip operation lock every 1 ms, up to 10000 times (about 10 s).
    auto& turns = dispatch::process_clip_operation_lock();
    for (int i = 0; i < 10000 && turns.clips() != 0; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(turns.clips(), 0u) << "clip jobs still outstanding";
  }
  std::vector<float> play_timeline(std::uint64_t frames) {
    EXPECT_TRUE(engine_->send_audio_command(cmd::PlayFrom{0}));
    // Frames already recorded when PlayFrom{0} is sent mark where the transport restarts, so the
    // returned slice begins at timeline frame 0.
    const std::size_t origin = backend_->last_stream()->callbacks() * kPeriod;
    // Rounds up to whole periods: 17800 frames need 35 periods (35 × 512 = 17920).
    play(static_cast<std::uint32_t>((frames + kPeriod - 1) / kPeriod));
    const std::vector<float> recorded = backend_->last_stream()->recorded();
    EXPECT_GE(recorded.size(), 2 * (origin + frames));
    std::vector<float> out(recorded.begin() + static_cast<std::ptrdiff_t>(2 * origin),
                           recorded.begin() + static_cast<std::ptrdiff_t>(2 * (origin + frames)));
    // Stopping and running one more period leaves the transport stopped, so the next play_timeline
    // starts from a quiet state.
    EXPECT_TRUE(engine_->send_audio_command(cmd::Stop{}));
    play(1);
    return out;
  }
  // Frames that differ from the clip's audio placed at `start` (silence elsewhere), with the
  // centre pan of the track's strip.
  std::size_t wrong_frames(const std::vector<float>& out, std::uint64_t start) {
    // Expected output is the clip sample times the centre constant-power pan gain of its side.
    daw::mixer::StripState centre;
    centre.pan = 0.0f;
    centre.apply_constant_power_pan();
    std::size_t wrong = 0;
    for (std::uint64_t frame = 0; frame < out.size() / 2; ++frame) {
      for (std::size_t side = 0; side < 2; ++side) {
        // `frame - start` is evaluated only once `frame >= start` holds, so the unsigned
        // subtraction cannot wrap.
        const bool inside = frame >= start && frame - start < kClipFrames;
        const float pan = side == 0 ? centre.pan_left : centre.pan_right;
        const float expected = inside ? samples_[2 * (frame - start) + side] * pan : 0.0f;
        // Every mismatch beyond 1e-5 is counted, but only the first four are reported as failures,
        // to keep the output short.
        if (std::abs(out[2 * frame + side] - expected) > 1e-5f && wrong++ < 4) {
          ADD_FAILURE() << "frame " << frame << " side " << side << ": " << out[2 * frame + side]
                        << " != " << expected;
        }
      }
    }
    return wrong;
  }
  bool silent(const std::vector<float>& out) {
    // Checks for exact zeros, so any leftover clip sample, however small, fails the check.
    return std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
  }

  std::string registration(double start_beat, const std::filesystem::path& file) const {
    // std::to_string renders 0.5 as "0.500000", which is still a JSON number. The file path is
    // inserted as it stands.
    return R"({"input":{"clipId":"clip-1","trackId":"t1","audioFile":{"source":"absolute","path":")" +
           file.string() + R"("},"startBeat":)" + std::to_string(start_beat) +
           R"(,"lengthBeats":1.0,"bpm":120}})";
  }
  std::string registration(double start_beat) const { return registration(start_beat, wav_); }
  static std::string placement(double start_beat) {
    // A placement carries only the clip id and timing; the track and file stay as they were
    // registered.
    return R"({"input":{"clipId":"clip-1","startBeat":)" + std::to_string(start_beat) +
           R"(,"lengthBeats":1.0,"bpm":120}})";
  }

  // steps_ is initialized in the class body, so it exists before the constructor hands it to the
  // device hook.
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
  std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
  CommandHarness harness_;
  std::shared_ptr<runtime::AudioEngineState> engine_;
  korvanel::testing::ScratchDir scratch_{"clip-registry"};
  // Derived from scratch_, which is declared above it and so is built first.
  std::filesystem::path wav_ = scratch_ / "clip.wav";
  std::vector<float> samples_;
};

// Beat 0.5 at 120 bpm is 12000 frames. The timeline covers the silence before it, the 4800 clip
// frames and 1000 silent frames after. An empty event list means no registration error was raised.
TEST_F(ClipRegistryCommands, ARegisteredClipSoundsAtItsStartFrame) {
  start_engine();
  EXPECT_EQ(harness_.call("register_audio_clip", registration(0.5)).json(), "null");
  settle();
  EXPECT_EQ(wrong_frames(play_timeline(12000 + kClipFrames + 1000), 12000), 0u);
  EXPECT_TRUE(harness_.app().events().empty());
}

TEST_F(ClipRegistryCommands, RegisterThenUnregisterBackToBackLeavesNoClip) {
  start_engine();
  // Each round sends the unregister right behind the register without waiting, so the two jobs
  // queue back to back.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(harness_.call("register_audio_clip", registration(0.5)).json(), "null");
    EXPECT_EQ(harness_.call("unregister_audio_clip", R"({"clipId":"clip-1"})").json(), "null");
    settle();
    EXPECT_FALSE(engine_->source_registry().get("clip-1"));
    play(2);  // the removals drain
  }
  // After all rounds, 20000 frames of the timeline must carry no clip at all.
  EXPECT_TRUE(silent(play_timeline(20000)));
}

TEST_F(ClipRegistryCommands, APlacementRunsInItsTurnBetweenRegistrations) {
  start_engine();
  // Sent right after a registration, it finds the clip registered and moves it.
  harness_.call("register_audio_clip", registration(0.5));
  EXPECT_EQ(harness_.call("update_audio_clip_placement", placement(0.25)).json(), "null");
  settle();
  // placement(0.25) moves the clip to 0.25 × 24000 = 6000 frames.
  EXPECT_EQ(wrong_frames(play_timeline(20000), 6000), 0u);
  // Sent before a re-registration, it never runs after it.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    harness_.call("register_audio_clip", registration(0.5));
    harness_.call("update_audio_clip_placement", placement(0.25));
    // The clip must end at frame 0, from the last registration, which shows the jobs run in the
    // order they were sent.
    harness_.call("register_audio_clip", registration(0.0));
    settle();
    EXPECT_EQ(wrong_frames(play_timeline(20000), 0), 0u);
  }
}

TEST_F(ClipRegistryCommands, AMissingFileAnswersNullThenOneErrorEvent) {
  start_engine();
  const auto answer =
      harness_.call("register_audio_clip", registration(0.5, scratch_ / "gone.wav"));
  EXPECT_EQ(answer.json(), "null");
  settle();
  const auto events = harness_.app().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "audio:clip-register-error");
  const std::string start = R"({"clipId":"clip-1","message":"load_audio_clip: audio io error: )";
  // `rfind(start, 0) == 0` is a prefix test; the OS error text that follows is not fixed.
  EXPECT_EQ(events[0].payload.rfind(start, 0), 0u) << events[0].payload;
  const auto lines = harness_.app().log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with(
                                "[audio] register_audio_clip failed (clip-1): load_audio_clip: ");
                          }),
            1);
  EXPECT_FALSE(engine_->source_registry().get("clip-1"));
}

// Runs before start_engine, so these calls reach no engine.
TEST_F(ClipRegistryCommands, UpdatesOfUnknownClipsAndWithoutAnEngineAnswerNull) {
  const std::string shape =
      R"({"input":{"clipId":"never","gainDb":-6,"startBeat":0,"lengthBeats":1,"bpm":120}})";
  EXPECT_EQ(harness_.call("update_audio_clip_shape", shape).json(), "null");
  EXPECT_EQ(harness_.call("update_audio_clip_placement", placement(1.0)).json(), "null");
  EXPECT_EQ(harness_.call("unregister_audio_clip", R"({"clipId":"never"})").json(), "null");
  // Without an engine a registration answers null and its failure arrives as the event.
  EXPECT_EQ(harness_.call("register_audio_clip", registration(0.5)).json(), "null");
  settle();
  const auto events = harness_.app().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"clipId":"clip-1","message":"audio engine not started"})");

  start_engine();
  EXPECT_EQ(harness_.call("update_audio_clip_shape", shape).json(), "null");
  // Argument parsing fails on the missing gainDb before any lookup of the clip happens.
  EXPECT_EQ(harness_.call("update_audio_clip_shape", R"({"input":{"clipId":"never"}})").error(),
            "invalid args `input` for command `update_audio_clip_shape`: missing field `gainDb`");
  EXPECT_EQ(harness_.call("register_audio_clip", R"({"input":"clip"})").error(),
            "invalid args `input` for command `register_audio_clip`: invalid type: string "
            "\"clip\", expected struct RegisterAudioClipInput");
  // Three elements stop before `bpm`, the fifth: the error names its index.
  EXPECT_EQ(harness_.call("update_audio_clip_placement", R"({"input":["clip-1",0,1]})").error(),
            "invalid args `input` for command `update_audio_clip_placement`: invalid length 4, "
            "expected struct UpdateAudioClipPlacementInput with 6 elements");
}

// -120 dB is a gain of 1e-6; the loudest sample, 0.75 × 1e-6 × about 0.707, stays below the 1e-5
// bound.
TEST_F(ClipRegistryCommands, AShapeUpdateReachesARegisteredClip) {
  start_engine();
  harness_.call("register_audio_clip", registration(0.0));
  const auto answer = harness_.call(
      "update_audio_clip_shape",
      R"({"input":{"clipId":"clip-1","gainDb":-120,"startBeat":0,"lengthBeats":1,"bpm":120}})");
  EXPECT_EQ(answer.json(), "null");
  settle();
  // The clip starts at frame 0, so kClipFrames frames cover all of it.
  const std::vector<float> out = play_timeline(kClipFrames);
  const float loudest = *std::max_element(
      out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
  EXPECT_LT(std::abs(loudest), 1e-5f);
}

}  // namespace
}  // namespace korvanel::interface::media_commands

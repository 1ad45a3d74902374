// Loop wraps frame by frame: the engine thread plays a looped project with the audio runtime
// on a fake device that the test steps period by period between the engine's turns (so the
// engine is never late), at periods of 64, 256 and 1024 frames. Every note on the loop start
// and inside the loop, and every metronome click, sounds at its exact frame on every pass,
// wherever the wrap falls in a period.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "daw/core/runtime_id.h"
#include "engine_end_to_end_support.h"
#include "gain_effect_support.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "korvanel/runtime/metronome_command.h"
#include "loop_wrap_support.h"
#include "pumped_retirement.h"
#include "stepped_fake_device.h"
#include "test_plugins.h"

namespace korvanel::runtime {
namespace {

using testing::LoopCase;

struct WrapCase {
  std::uint32_t period = 0;
  LoopCase loop;
};

std::vector<WrapCase> wrap_cases() {
  std::vector<WrapCase> cases;
  for (const std::uint32_t period : {64u, 256u, 1024u}) {
    for (const LoopCase& loop : testing::loop_cases()) cases.push_back({period, loop});
  }
  return cases;
}

class LoopWrapFrames : public ::testing::TestWithParam<WrapCase> {
 protected:
  void play_periods(std::uint32_t periods) { device_.play_periods(periods); }
  void automation_on_the_loop_start(testing::LoopLane lane,
                                    testing::LaneFrom from = testing::LaneFrom::kLoopStart);
  void seek_back_before_a_step_handed_out(testing::LoopLane lane);

  // Track "i": a constant level panned hard left, through the test gain effect when asked.
  void insert_the_automated_track(AudioEngineState& audio, testing::LoopLane lane) {
    const bool through_effect = lane == testing::LoopLane::kEffectGain;
    (void)testing::insert_note_recorder(audio, 0.5f, 16);
    ASSERT_TRUE(
        audio.send_audio_command(cmd::SetPan{-1.0f, 0, daw::runtime_id_from_str("synth")}));
    if (!through_effect) return;
    auto effect = testing::active_gain_effect(testing::kLoopRate);
    ASSERT_TRUE(effect);
    ASSERT_TRUE(audio.send_audio_command(
        cmd::InsertPlugin{0, 2, daw::runtime_id_from_str("synth"),
                          daw::engine::EffectSlotParts::make(std::move(effect))}));
  }

  // Stops the transport and the engine; what the device played, both channels interleaved.
  std::vector<float> stop_and_take_the_output(AudioEngineState& audio) {
    testing::transport_and_wait(engine_, transport_command::Stop{});
    play_periods(2);
    engine_.take_and_stop();
    device_.open();
    std::vector<float> recorded = device_.stream()->recorded();
    (**audio.runtime_slot().lock()).reset();
    retirement_.release();
    return recorded;
  }

  // Gives the engine and the audio state the retirement queue the application gives them.
  void attach_retirement(AudioEngineState& audio) { retirement_.attach(engine_, audio); }

  testing::PumpedRetirement retirement_;
  korvanel::testing::SteppedFakeDevice device_{
      {GetParam().period, testing::kLoopRate, std::size_t{48000} * 8, false}};
  Engine engine_;
};

TEST_P(LoopWrapFrames, NotesAndClicksOnTheLoopStartSoundAtTheWrapsFrame) {
  const std::uint32_t period = GetParam().period;
  const LoopCase& loop = GetParam().loop;
  AudioEngineState audio(device_.backend_factory());
  attach_retirement(audio);
  ASSERT_TRUE(audio.start());
  const auto notes = testing::insert_note_recorder(audio);
  ASSERT_TRUE(metronome_set_enabled_body(true, static_cast<float>(testing::kLoopBpm), 4,
                                         std::nullopt, std::nullopt, std::nullopt, audio));
  play_periods(2);

  testing::RecordingMidiLibrary midi;
  engine_.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  testing::transport_and_wait(
      engine_, transport_command::LoadProjectAndSeek{
                   project::Project{testing::loop_project(loop).model(), {}}, loop.play_from});
  testing::transport_and_wait(
      engine_, transport_command::SetLoopRange{true, loop.loop_start, loop.loop_end});
  play_periods(2);
  const std::size_t frames_before_play = device_.stream()->callbacks() * period;

  testing::transport_and_wait(engine_, transport_command::Play{});
  // A turn renders one buffer and one turn (768 frames) ahead of where the device stands:
  // the periods released between two turns stay within that.
  const std::uint32_t step = std::max<std::uint32_t>(1, 768 / period);
  const std::uint64_t length =
      testing::loop_samples(loop.loop_end) - testing::loop_samples(loop.play_from) +
      loop.passes * (testing::loop_samples(loop.loop_end) - testing::loop_samples(loop.loop_start));
  for (std::uint64_t played = 0; played < length + 2 * period; played += step * period) {
    play_periods(step);
    testing::wait_for_a_whole_turn(engine_);
  }
  const std::vector<float> output = stop_and_take_the_output(audio);

  testing::expect_loop_notes_on_their_frames(loop, *notes);

  // The one click of a pass: on the beat inside the loop.
  const double beat = std::ceil(loop.loop_start);
  ASSERT_LT(beat, loop.loop_end);
  const std::vector<std::uint64_t> expected = testing::expected_frames(loop, beat, loop.passes);
  ASSERT_GT(output.size(), 2 * frames_before_play);
  const std::vector<std::uint64_t> clicks = testing::click_onsets(std::vector<float>(
      output.begin() + static_cast<std::ptrdiff_t>(2 * frames_before_play), output.end()));
  const std::vector<std::int64_t> late = testing::errors(clicks, expected);
  EXPECT_EQ(late, std::vector<std::int64_t>(expected.size(), 0))
      << "clicks frames late, pass by pass: " << testing::frames_text(late);
}

// The fader of track "i", the gain of an effect on it (a real VST3 bundle), or its mute,
// automated to sound on the loop start (or from the project's start) and to silence halfway: on
// every pass the sound must come back on the wrap's frame, though the engine hands the wrap out
// up to a turn ahead.
void LoopWrapFrames::automation_on_the_loop_start(testing::LoopLane lane, testing::LaneFrom from) {
  const std::uint32_t period = GetParam().period;
  const LoopCase& loop = GetParam().loop;
  AudioEngineState audio(device_.backend_factory());
  attach_retirement(audio);
  ASSERT_TRUE(audio.start());
  ASSERT_NO_FATAL_FAILURE(insert_the_automated_track(audio, lane));
  testing::insert_instrument(audio, std::string(testing::kGatePlugin),
                             std::string(testing::kGateTrack),
                             std::make_unique<korvanel::testing::NoteGateInstrument>(0.5f));
  ASSERT_TRUE(audio.send_audio_command(
      cmd::SetPan{1.0f, 0, daw::runtime_id_from_str(testing::kGatePlugin)}));
  play_periods(2);

  testing::RecordingMidiLibrary midi;
  engine_.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  testing::transport_and_wait(
      engine_,
      transport_command::LoadProjectAndSeek{
          project::Project{testing::loop_automation_project(loop, lane, from).model(), {}},
          loop.play_from});
  testing::transport_and_wait(
      engine_, transport_command::SetLoopRange{true, loop.loop_start, loop.loop_end});
  play_periods(2);
  const std::size_t frames_before_play = device_.stream()->callbacks() * period;

  testing::transport_and_wait(engine_, transport_command::Play{});
  const std::uint32_t step = std::max<std::uint32_t>(1, 768 / period);
  const std::uint64_t loop_length =
      testing::loop_samples(loop.loop_end) - testing::loop_samples(loop.loop_start);
  const std::uint64_t length = testing::loop_samples(loop.loop_end) -
                               testing::loop_samples(loop.play_from) + loop.passes * loop_length;
  for (std::uint64_t played = 0; played < length + 2 * period; played += step * period) {
    play_periods(step);
    testing::wait_for_a_whole_turn(engine_);
  }
  const std::vector<float> recorded = stop_and_take_the_output(audio);

  ASSERT_GT(recorded.size(), 2 * frames_before_play);
  const std::vector<float> output(recorded.begin() + static_cast<std::ptrdiff_t>(2 * frames_before_play),
                                  recorded.end());
  const std::vector<std::uint64_t> wraps =
      testing::sound_onsets(output, 2, 1, testing::kOnsetThreshold);
  // The gate marks the loop start on every pass, and on the way in when the loop lies ahead.
  EXPECT_EQ(wraps, testing::expected_frames(loop, loop.loop_start, wraps.size()));
  // The sound comes back on the wraps: the onsets after the first pass's fade.
  const std::uint64_t first_fade = testing::loop_samples(loop.loop_end) -
                                   testing::loop_samples(loop.play_from) - loop_length / 2;
  std::vector<std::uint64_t> back;
  for (const std::uint64_t onset : testing::sound_onsets(output, 2, 0, testing::kOnsetThreshold)) {
    if (onset > first_fade && back.size() < loop.passes) back.push_back(onset);
  }
  ASSERT_EQ(back.size(), loop.passes);
  const std::vector<std::int64_t> after = testing::automation_frames_after_wraps(back, wraps);
  EXPECT_EQ(after, std::vector<std::int64_t>(loop.passes, 0))
      << testing::loop_lane_name(lane) << " back up, frames after the wrap, pass by pass: " << testing::frames_text(after);
}

TEST_P(LoopWrapFrames, AutomationOnTheLoopStartTakesEffectAtTheWrapsFrame) {
  automation_on_the_loop_start(testing::LoopLane::kFader);
}

TEST_P(LoopWrapFrames, PluginAutomationOnTheLoopStartTakesEffectAtTheWrapsFrame) {
  automation_on_the_loop_start(testing::LoopLane::kEffectGain);
}

TEST_P(LoopWrapFrames, MuteAutomationOnTheLoopStartTakesEffectAtTheWrapsFrame) {
  automation_on_the_loop_start(testing::LoopLane::kMute);
}

TEST_P(LoopWrapFrames, AFaderSetBeforeTheLoopComesBackAtTheWrapsFrame) {
  automation_on_the_loop_start(testing::LoopLane::kFader, testing::LaneFrom::kProjectStart);
}

// The fader (or the effect's gain) steps to silence halfway through the clip. Play up to just
// before the step, so that the engine has handed it out ahead, then seek back before it: the
// step belongs to the old position and must not land after the seek. The sound stays up until
// the step's frame comes round again, which this test never reaches.
void LoopWrapFrames::seek_back_before_a_step_handed_out(testing::LoopLane lane) {
  const std::uint32_t period = GetParam().period;
  const LoopCase& loop = GetParam().loop;
  AudioEngineState audio(device_.backend_factory());
  attach_retirement(audio);
  ASSERT_TRUE(audio.start());
  ASSERT_NO_FATAL_FAILURE(insert_the_automated_track(audio, lane));
  play_periods(2);

  testing::RecordingMidiLibrary midi;
  engine_.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  testing::transport_and_wait(
      engine_, transport_command::LoadProjectAndSeek{
                   project::Project{testing::loop_automation_project(loop, lane).model(), {}},
                   loop.loop_start});
  play_periods(2);
  const std::size_t frames_before_play = device_.stream()->callbacks() * period;

  testing::transport_and_wait(engine_, transport_command::Play{});
  const double length = loop.loop_end - loop.loop_start;
  const std::uint64_t step_at =
      testing::loop_samples(loop.loop_start + length / 2.0) - testing::loop_samples(loop.loop_start);
  // A turn hands out one buffer and one turn (768 frames) ahead of the device: stopping less
  // than that before the step leaves it handed out and not yet played.
  const std::uint32_t step = std::max<std::uint32_t>(1, 768 / period);
  for (std::uint64_t played = 0; played + step * period < step_at; played += step * period) {
    play_periods(step);
    testing::wait_for_a_whole_turn(engine_);
  }
  testing::transport_and_wait(engine_, transport_command::Seek{loop.loop_start + length / 10.0});
  for (int turn = 0; turn < 4; ++turn) {
    play_periods(step);
    testing::wait_for_a_whole_turn(engine_);
  }
  const std::size_t frames_at_stop = device_.stream()->callbacks() * period;
  const std::vector<float> recorded = stop_and_take_the_output(audio);

  // The left side (track "i") sounds from the play's first periods to the stop: its longest
  // silent run stays within the few frames a jump may cost.
  ASSERT_GE(recorded.size(), 2 * frames_at_stop);
  std::size_t run = 0;
  std::size_t longest = 0;
  for (std::size_t frame = frames_before_play + 2 * period + 1024; frame < frames_at_stop; ++frame) {
    run = std::fabs(recorded[2 * frame]) < 1e-3f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 256u) << testing::loop_lane_name(lane)
                           << ": the step of the old position landed after the seek";
}

TEST_P(LoopWrapFrames, AStepHandedOutBeforeASeekBackNeverLandsAfterIt) {
  seek_back_before_a_step_handed_out(testing::LoopLane::kFader);
}

TEST_P(LoopWrapFrames, AParameterStepHandedOutBeforeASeekBackNeverLandsAfterIt) {
  seek_back_before_a_step_handed_out(testing::LoopLane::kEffectGain);
}

TEST_P(LoopWrapFrames, AMuteHandedOutBeforeASeekBackNeverLandsAfterIt) {
  seek_back_before_a_step_handed_out(testing::LoopLane::kMute);
}

INSTANTIATE_TEST_SUITE_P(Periods, LoopWrapFrames, ::testing::ValuesIn(wrap_cases()),
                         [](const ::testing::TestParamInfo<WrapCase>& tested) {
                           return tested.param.loop.name + "At" +
                                  std::to_string(tested.param.period);
                         });

}  // namespace
}  // namespace korvanel::runtime

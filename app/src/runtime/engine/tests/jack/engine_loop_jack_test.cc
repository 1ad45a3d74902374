// Loop wraps through the running engine on the private JACK server of the test run (dummy
// driver, 48 kHz, whatever period it was started with): the engine thread keeps its own pace
// while the server runs the periods, and a note on the loop start and one inside the loop
// reach the instrument at their exact frames on every pass, on the way into the loop and
// when playback starts at the loop start.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "engine_end_to_end_support.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "loop_wrap_support.h"
#include "test_plugins.h"
#include "test_time_scale.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using testing::LoopCase;

class JackLoopWrap : public ::testing::TestWithParam<LoopCase> {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
  }
};

using JackPlayStart = JackLoopWrap;

// Loads `project` where the loop's playback starts and turns the loop on.
void load_looped(Engine& engine, const playback::testing::ProjectBuilder& project,
                 const LoopCase& loop) {
  testing::transport_and_wait(engine, transport_command::LoadProjectAndSeek{
                                          project::Project{project.model(), {}}, loop.play_from});
  testing::transport_and_wait(
      engine, transport_command::SetLoopRange{true, loop.loop_start, loop.loop_end});
}

// The server's period, asked of it through a client of our own.
std::uint32_t server_period() {
  korvanel::testing::JackTestClient probe("kvl-loop-period");
  return probe.ok() ? jack_get_buffer_size(probe.client()) : 0;
}

TEST_P(JackLoopWrap, NotesOnTheLoopStartSoundAtTheWrapsFrame) {
  const LoopCase& loop = GetParam();
  const std::uint32_t period = server_period();
  ASSERT_GT(period, 0u);
  SCOPED_TRACE("server period " + std::to_string(period));

  AudioEngineState audio = create_engine_registries();
  const daw::Status started = audio.start();
  ASSERT_TRUE(started) << started.error();
  const auto notes = testing::insert_note_recorder(audio);

  testing::RecordingMidiLibrary midi;
  Engine engine;
  engine.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  load_looped(engine, testing::loop_project(loop), loop);
  testing::transport_and_wait(engine, transport_command::Play{});

  // Until the instrument has rendered every pass checked, and a period more.
  const std::uint64_t length =
      testing::loop_samples(loop.loop_end) - testing::loop_samples(loop.play_from) +
      loop.passes * (testing::loop_samples(loop.loop_end) - testing::loop_samples(loop.loop_start));
  const auto deadline = std::chrono::steady_clock::now() + korvanel::testing::scaled(30s);
  for (;;) {
    const std::uint64_t first = notes->first_playing_frame.load();
    if (first != korvanel::testing::NoteRecordingInstrument::kNotYet &&
        notes->frames.load() >= first + length + period) {
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server stopped running us";
    std::this_thread::sleep_for(5ms);
  }
  testing::transport_and_wait(engine, transport_command::Stop{});
  engine.take_and_stop();
  (**audio.runtime_slot().lock()).reset();

  testing::expect_loop_notes_on_their_frames(loop, *notes);
}

// Track "i" sounds from the loop start (or from the project's start) and its lane silences it
// halfway: on every pass the sound comes back on the wrap's frame.
void automation_on_the_loop_start(const LoopCase& loop, testing::LoopLane lane,
                                  testing::LaneFrom from = testing::LaneFrom::kLoopStart) {
  const std::uint32_t period = server_period();
  ASSERT_GT(period, 0u);
  SCOPED_TRACE("server period " + std::to_string(period));

  const std::uint64_t loop_length =
      testing::loop_samples(loop.loop_end) - testing::loop_samples(loop.loop_start);
  const std::uint64_t length = testing::loop_samples(loop.loop_end) -
                               testing::loop_samples(loop.play_from) + loop.passes * loop_length;
  korvanel::testing::JackRecorder recorder("kvl-loop-fader-recorder", 48000 * 30, 2);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  AudioEngineState audio = create_engine_registries();
  const daw::Status started = audio.start();
  ASSERT_TRUE(started) << started.error();
  const auto log = testing::insert_note_recorder(audio, 0.5f, 16);
  testing::insert_instrument(audio, std::string(testing::kGatePlugin),
                             std::string(testing::kGateTrack),
                             std::make_unique<korvanel::testing::NoteGateInstrument>(0.5f));
  ASSERT_TRUE(audio.send_audio_command(cmd::SetPan{-1.0f, 0, daw::runtime_id_from_str("synth")}));
  ASSERT_TRUE(audio.send_audio_command(
      cmd::SetPan{1.0f, 0, daw::runtime_id_from_str(testing::kGatePlugin)}));
  const std::vector<std::string> outputs = korvanel::testing::engine_output_ports(recorder.client());
  ASSERT_GE(outputs.size(), 2u);
  for (std::size_t side = 0; side < 2; ++side) {
    ASSERT_EQ(jack_connect(recorder.client(), outputs[side].c_str(),
                           recorder.port_name(side).c_str()),
              0);
  }

  testing::RecordingMidiLibrary midi;
  Engine engine;
  engine.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  load_looped(engine, testing::loop_automation_project(loop, lane, from), loop);
  testing::transport_and_wait(engine, transport_command::Play{});

  // Until the instrument has rendered every pass checked, and a period more.
  const auto deadline = std::chrono::steady_clock::now() + korvanel::testing::scaled(30s);
  for (;;) {
    const std::uint64_t first = log->first_playing_frame.load();
    if (first != korvanel::testing::NoteRecordingInstrument::kNotYet &&
        log->frames.load() >= first + length + period) {
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server stopped running us";
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(recorder.next(2 * period).size() == 2 * period) << "the recorder stopped";
  testing::transport_and_wait(engine, transport_command::Stop{});
  engine.take_and_stop();
  (**audio.runtime_slot().lock()).reset();

  // Both sides come from the same cycles, so a cycle the recorder missed moves both alike.
  const std::vector<std::uint64_t> wraps =
      testing::sound_onsets(recorder.samples(1), 1, 0, testing::kOnsetThreshold);
  const std::vector<std::uint64_t> onsets =
      testing::sound_onsets(recorder.samples(0), 1, 0, testing::kOnsetThreshold);
  // The fader comes back on the wraps: the onsets a fade after the gate's first sound.
  ASSERT_FALSE(wraps.empty());
  std::vector<std::uint64_t> back;
  for (const std::uint64_t onset : onsets) {
    if (onset > wraps.front() + loop_length / 4 && back.size() < loop.passes) back.push_back(onset);
  }
  ASSERT_EQ(back.size(), loop.passes) << "onsets " << onsets.size() << ", gate " << wraps.size();
  const std::vector<std::int64_t> after = testing::automation_frames_after_wraps(back, wraps);
  EXPECT_EQ(after, std::vector<std::int64_t>(loop.passes, 0))
      << testing::loop_lane_name(lane)
      << " back up, frames after the wrap, pass by pass: " << testing::frames_text(after);
}

TEST_P(JackLoopWrap, AutomationOnTheLoopStartTakesEffectAtTheWrapsFrame) {
  automation_on_the_loop_start(GetParam(), testing::LoopLane::kFader);
}

TEST_P(JackLoopWrap, MuteAutomationOnTheLoopStartTakesEffectAtTheWrapsFrame) {
  automation_on_the_loop_start(GetParam(), testing::LoopLane::kMute);
}

TEST_P(JackLoopWrap, AFaderSetBeforeTheLoopComesBackAtTheWrapsFrame) {
  automation_on_the_loop_start(GetParam(), testing::LoopLane::kFader,
                               testing::LaneFrom::kProjectStart);
}

// Playback started from stop, again and again: the note on the play start must sound on its
// first frame, whatever the server's period, so the distance to a later note is exact. The
// engine hands the first window out with the Play; it must be in place before the audio thread
// plays the frames it belongs to.
TEST_F(JackPlayStart, TheNoteOnThePlayStartSoundsOnItsFirstFrame) {
  const std::uint32_t period = server_period();
  ASSERT_GT(period, 0u);
  SCOPED_TRACE("server period " + std::to_string(period));
  const LoopCase loop{"LongLoop", 0.0, 4.0, 0.0, 1};
  const std::uint64_t later = testing::loop_samples(4.0 / 3.0);  // where the second note sounds

  AudioEngineState audio = create_engine_registries();
  const daw::Status started = audio.start();
  ASSERT_TRUE(started) << started.error();
  const auto notes = testing::insert_note_recorder(audio);

  testing::RecordingMidiLibrary midi;
  Engine engine;
  engine.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  load_looped(engine, testing::loop_project(loop), loop);

  // The instrument's call count at each Play: its log is read once the runtime has gone.
  std::vector<std::uint64_t> runs;
  for (int run = 0; run < 4; ++run) {
    runs.push_back(notes->calls.load());
    testing::transport_and_wait(engine, transport_command::Play{});
    // Until the instrument rendered past the second note, and a period more.
    const std::uint64_t from = notes->frames.load();
    const auto deadline = std::chrono::steady_clock::now() + korvanel::testing::scaled(30s);
    while (notes->frames.load() < from + later + 4 * period + 2 * 48000 / 60) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server stopped running us";
      std::this_thread::sleep_for(5ms);
    }
    testing::transport_and_wait(engine, transport_command::Stop{});
  }
  engine.take_and_stop();
  (**audio.runtime_slot().lock()).reset();

  std::vector<std::int64_t> late;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    std::optional<std::uint64_t> start_note;
    std::optional<std::uint64_t> later_note;
    for (const auto& entry : notes->delivered) {
      const daw::midi::MidiMessage& message = entry.event.message;
      if (entry.call < runs[run] || (run + 1 < runs.size() && entry.call >= runs[run + 1]) ||
          message.kind != daw::midi::MidiMessageKind::NoteOn || message.data2 == 0) {
        continue;
      }
      if (message.data1 == testing::kLoopStartKey && !start_note)
        start_note = entry.rendered_frame();
      if (message.data1 == testing::kInsideKey && !later_note) later_note = entry.rendered_frame();
    }
    ASSERT_TRUE(start_note && later_note) << "run " << run;
    late.push_back(static_cast<std::int64_t>(later) -
                   static_cast<std::int64_t>(*later_note - *start_note));
  }
  EXPECT_EQ(late, std::vector<std::int64_t>(late.size(), 0))
      << "the play start's note, frames late, run by run: " << testing::frames_text(late);
}

INSTANTIATE_TEST_SUITE_P(Loops, JackLoopWrap, ::testing::ValuesIn(testing::loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
}  // namespace korvanel::runtime

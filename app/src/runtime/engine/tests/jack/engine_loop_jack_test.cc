// Loop wraps through the running engine on the private JACK server of the test run (dummy
// driver, 48 kHz, whatever period it was started with): the engine thread keeps its own pace
// while the server runs the periods, and a note on the loop start and one inside the loop
// reach the instrument at their exact frames on every pass, on the way into the loop and
// when playback starts at the loop start.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "engine_end_to_end_support.h"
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
  auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.0f, 0, 4096);
  const auto notes = instrument->log();
  ASSERT_TRUE(audio.send_audio_command(cmd::InsertInstrumentNode{
      daw::runtime_id_from_str("synth"),
      std::make_unique<daw::engine::PluginInstrumentNode>(std::move(instrument), 4096, "synth"),
      daw::mixer::make_shared_text("i"), daw::mixer::NodeParts::complete(), {}}));

  testing::RecordingMidiLibrary midi;
  Engine engine;
  engine.start({[](BackendEvent) {}, std::nullopt, audio, [&midi] { return midi.make_backend(); }});
  testing::transport_and_wait(
      engine, transport_command::LoadProjectAndSeek{
                  project::Project{testing::loop_project(loop).model(), {}}, loop.play_from});
  testing::transport_and_wait(
      engine, transport_command::SetLoopRange{true, loop.loop_start, loop.loop_end});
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

INSTANTIATE_TEST_SUITE_P(Loops, JackLoopWrap, ::testing::ValuesIn(testing::loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
}  // namespace korvanel::runtime

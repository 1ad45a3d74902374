// A clip registered through the page's command on a started engine over the private JACK
// server of the test run (dummy driver, 48 kHz): a libjack client of our own records what the
// engine plays, and the clip sounds half a beat after the metronome's first click.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/system_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/interface/dispatch/clip_operation_lock.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/metronome_command.h"
#include "scratch_dir.h"

namespace korvanel::interface::media_commands {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;

constexpr float kClipLevel = -0.75f;
constexpr std::size_t kClipFrames = 4800;

// The first frame from `from` on whose sample lies below `threshold` for 64 frames running.
std::size_t first_run_below(const std::vector<float>& mono, std::size_t from, float threshold) {
  std::size_t run = 0;
  for (std::size_t f = from; f < mono.size(); ++f) {
    run = mono[f] < threshold ? run + 1 : 0;
    if (run == 64) return f - 63;
  }
  return mono.size();
}

std::size_t first_sound(const std::vector<float>& mono) {
  for (std::size_t f = 0; f < mono.size(); ++f) {
    if (std::abs(mono[f]) > 1e-4f) return f;
  }
  return mono.size();
}

TEST(ClipRegistryOnJack, ARegisteredClipSoundsHalfABeatAfterTheFirstClick) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  korvanel::testing::ScratchDir scratch("clip-jack");
  const std::filesystem::path wav = scratch / "level.wav";
  ASSERT_TRUE(daw::audio_graph::write_float_wav_file(
      wav, 2, 48000, std::vector<float>(2 * kClipFrames, kClipLevel)));

  JackRecorder recorder("kvl-clip-recorder", 48000 * 20, 1);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  korvanel::testing::CommandHarness harness;
  auto engine = harness.manage(
      std::make_shared<runtime::AudioEngineState>(runtime::create_engine_registries()));
  harness.manage(std::make_shared<daw::mixer::MeterRegistry>());
  const daw::Status started = engine->start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(engine->current_sample_rate(), 48000u);
  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_GE(outputs.size(), 1u);
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name(0).c_str()), 0);

  // 120 bpm: beat 0.5 is 12000 frames after the transport's start.
  ASSERT_EQ(harness
                .call("register_audio_clip",
                      R"({"input":{"clipId":"jack-clip","trackId":"t1","audioFile":)"
                      R"({"source":"absolute","path":")" +
                          wav.string() + R"("},"startBeat":0.5,"lengthBeats":0.1,"bpm":120}})")
                .json(),
            "null");
  auto& turns = dispatch::process_clip_operation_lock();
  for (int i = 0; i < 10000 && turns.clips() != 0; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(engine->source_registry().get("jack-clip"));
  std::this_thread::sleep_for(50ms);

  ASSERT_TRUE(runtime::metronome_set_enabled_body(true, 120.0f, 4, std::nullopt, std::nullopt,
                                                  std::nullopt, *engine));
  const std::size_t before = recorder.recorded();
  const int xruns_before = recorder.xruns();
  ASSERT_TRUE(engine->send_audio_command(runtime::cmd::PlayFrom{0}));
  ASSERT_EQ(recorder.next(48000).size(), 48000u) << "the server stopped running our client";
  std::vector<float> mono = recorder.samples();
  mono.erase(mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(before));

  // A click is a sine from phase 0: its first frame is silent, the beat lies one frame before
  // the first one heard.
  const std::size_t heard = first_sound(mono);
  ASSERT_LT(heard, mono.size()) << "no click";
  ASSERT_GE(heard, 1u);
  const std::size_t click = heard - 1;
  // Through the track strip's centre pan (constant power): the level times 0.7071.
  const std::size_t clip = first_run_below(mono, click + 2400, 0.9f * kClipLevel * 0.70710677f);
  ASSERT_LT(clip, mono.size()) << "the clip never sounded";
  SCOPED_TRACE("click at " + std::to_string(click) + ", clip at " + std::to_string(clip));
  // Both come out of the same mix in the same callback: exact, unless the server dropped one
  // of the recorder's periods between them (a loaded machine), which moves the clip by whole
  // periods of 256 frames.
  if (recorder.xruns() == xruns_before) {
    EXPECT_EQ(clip - click, 12000u);
  } else {
    const auto off = static_cast<long>(clip - click) - 12000;
    EXPECT_EQ(off % 256, 0) << "the server missed cycles; the clip is off by " << off;
    EXPECT_LE(std::labs(off), 4 * 256);
  }
  EXPECT_NEAR(mono[clip + 100], kClipLevel * 0.70710677f, 1e-4f);

  auto slot = engine->runtime_slot().lock();
  if (slot) (**slot).reset();
}

}  // namespace
}  // namespace korvanel::interface::media_commands

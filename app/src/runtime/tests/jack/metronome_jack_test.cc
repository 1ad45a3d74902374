// A started engine on the private JACK server of the test run (dummy driver, 2 in, 2 out,
// 48 kHz): a libjack client of our own records what the engine plays and finds the clicks.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/metronome_command.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::engine_output_ports;
using korvanel::testing::JackRecorder;

std::vector<std::size_t> click_onsets(const std::vector<float>& mono) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = 2400;
  for (std::size_t f = 0; f < mono.size(); ++f) {
    if (std::abs(mono[f]) > 1e-4f) {
      if (quiet >= 2400) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

float click_peak(const std::vector<float>& mono, std::size_t onset) {
  float peak = 0.0f;
  for (std::size_t f = onset; f < std::min(onset + 2400, mono.size()); ++f) {
    peak = std::max(peak, std::abs(mono[f]));
  }
  return peak;
}

TEST(MetronomeOnJack, ClicksOneBeatApartWithAccentedDownbeats) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  constexpr std::size_t kRecordFrames = 48000 * 10;
  JackRecorder recorder("kvl-click-recorder", kRecordFrames, 2);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.activate());

  AudioEngineState state = create_engine_registries();
  const daw::Status started = state.start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(state.current_sample_rate(), 48000u);

  const std::vector<std::string> outputs = engine_output_ports(recorder.client());
  ASSERT_GE(outputs.size(), 2u);
  ASSERT_EQ(jack_connect(recorder.client(), outputs[0].c_str(), recorder.port_name(0).c_str()),
            0);
  ASSERT_EQ(jack_connect(recorder.client(), outputs[1].c_str(), recorder.port_name(1).c_str()),
            0);
  std::this_thread::sleep_for(50ms);

  // 240 bpm, two beats to the bar: a click every 12000 frames, accented every other one.
  ASSERT_TRUE(
      metronome_set_enabled_body(true, 240.0f, 2, std::nullopt, std::nullopt, std::nullopt, state));
  ASSERT_TRUE(state.send_audio_command(cmd::PlayFrom{0}));
  const std::size_t wanted = recorder.recorded() + 48000 * 2;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (recorder.recorded() < wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(recorder.recorded(), wanted) << "the server stopped running our client";
  const std::vector<float> mono = recorder.samples();
  const std::vector<std::size_t> onsets = click_onsets(mono);
  ASSERT_GE(onsets.size(), 6u);
  std::string where;
  for (std::size_t i = 0; i < 6; ++i)
    where += std::to_string(onsets[i]) + " ";
  SCOPED_TRACE("click onsets: " + where);
  // One beat apart. A cycle the server ran without us (a late callback on a loaded machine)
  // shifts what follows by a period, so a few periods of slack are allowed; half a beat off
  // would still fail.
  for (std::size_t i = 1; i < 6; ++i) {
    const auto gap = static_cast<long>(onsets[i] - onsets[i - 1]);
    EXPECT_LE(std::abs(gap - 12000), 1024) << "click " << i;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    const float here = click_peak(mono, onsets[i]);
    EXPECT_GT(here, 0.1f) << "click " << i;
    if (i % 2 == 0) {
      EXPECT_GT(here, 1.1f * click_peak(mono, onsets[i + 1])) << "downbeat " << i;
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime

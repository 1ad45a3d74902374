// Hardware inputs on the platform's back end, over the private JACK server of the test run
// (dummy driver, 48 kHz): a small JACK client plays two constant channels and becomes an
// input device; the fan-out opens one stream on it for two listeners, and the input source
// picks its channels from the ring the stream fills.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daw/audio_device/system_audio_backend.h"
#include "jack_audio_clients.h"
#include "jack_test_client.h"
#include "korvanel/runtime/input_fanout.h"
#include "korvanel/runtime/mixer_input_source.h"
#include "test_time_scale.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;

constexpr float kLeft = 0.25f;
constexpr float kRight = -0.5f;

// Pulls 256-frame blocks, slower than the device fills the ring, until one is whole and
// steady in both channels: the fade-in after the start-up underrun is over, and the stream,
// which connects its ports one at a time, has both (the right may come a cycle after the
// left). Both constants are non-zero. Answers that block.
std::vector<float> steady_block(MixerInputSource& source) {
  std::vector<float> block(2 * 256);
  const auto steady = [&] {
    if (block[0] == 0.0f || block[1] == 0.0f) return false;
    for (std::size_t i = 2; i < block.size(); i += 2) {
      if (block[i] != block[0] || block[i + 1] != block[1]) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + korvanel::testing::scaled(20s);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    std::fill(block.begin(), block.end(), 0.0f);
    source.render_at(0, 48000, block);
    if (steady()) break;
  }
  return block;
}

TEST(InputFanoutOnJack, TwoListenersShareOneStreamAndOneOutlivesTheOther) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  // Two constants, so that every captured frame is known.
  korvanel::testing::JackSignalPlayer player("kvl-input-constants", {{kLeft}, {kRight}});
  ASSERT_TRUE(player.ok());
  ASSERT_TRUE(player.activate());
  const std::string device = "name:v1:in:kvl-input-constants";

  InputFanout fanout(std::make_shared<daw::audio_device::SystemAudioBackend>(), 48000);
  auto stereo = fanout.subscribe({device, 0, 2});
  ASSERT_TRUE(stereo) << stereo.error().to_string();
  EXPECT_EQ((*stereo)->stream_sample_rate(), 48000u);
  EXPECT_EQ((*stereo)->channel_count(), 2u);
  auto mono = fanout.subscribe({device, 1, 1});
  ASSERT_TRUE(mono) << mono.error().to_string();
  EXPECT_EQ(fanout.stream_count(), 1u);

  auto pair_source = MixerInputSource::create(*stereo, {device, 0, 2}, 48000);
  auto right_source = MixerInputSource::create(*mono, {device, 1, 1}, 48000);
  ASSERT_TRUE(pair_source && right_source);
  const auto pair = steady_block(**pair_source);
  const auto right = steady_block(**right_source);
  EXPECT_FLOAT_EQ(pair[0], kLeft);
  EXPECT_FLOAT_EQ(pair[1], kRight);
  EXPECT_FLOAT_EQ(right[0], kRight);
  EXPECT_FLOAT_EQ(right[1], kRight);

  // The mono listener goes: its registration, then its source; the stream stays for the
  // pair, which keeps receiving.
  fanout.remove_endpoint({device, 1, 1});
  right_source->reset();
  mono = daw::Unexpected(daw::AudioEngineError::not_started());
  fanout.close_idle_streams();
  EXPECT_EQ(fanout.stream_count(), 1u);
  EXPECT_EQ(fanout.live_consumers(device), 1u);
  const auto still = steady_block(**pair_source);
  EXPECT_FLOAT_EQ(still[0], kLeft);
  EXPECT_FLOAT_EQ(still[1], kRight);

  // The pair's registration goes too, but its source still reads: the stream stays open
  // until the source is dropped.
  fanout.remove_endpoint({device, 0, 2});
  fanout.close_idle_streams();
  EXPECT_EQ(fanout.stream_count(), 1u);
  pair_source->reset();
  stereo = daw::Unexpected(daw::AudioEngineError::not_started());
  fanout.close_idle_streams();
  EXPECT_EQ(fanout.stream_count(), 0u);
}

}  // namespace
}  // namespace korvanel::runtime

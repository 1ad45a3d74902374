// A runtime started on the platform's back end, over the private JACK server of the test run
// (dummy driver, 48 kHz): the stream opens, the callback advances the transport, and dropping
// the runtime closes it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daw/audio_device/system_audio_backend.h"
#include "jack_test_client.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AudioRuntimeOnJack, StartsWithDefaultsPlaysAndStops) {
  if (!korvanel::testing::private_jack_server_configured() ||
      !daw::audio_device::jack_server_answers()) {
    GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
  }
  auto started = AudioRuntime::start_with_defaults(std::nullopt, std::nullopt, {48000, 512, 2},
                                                   {48000, 512, 2});
  ASSERT_TRUE(started) << started.error().to_string();
  AudioRuntime& runtime = **started;
  EXPECT_TRUE(runtime.stream_alive());
  EXPECT_EQ(runtime.stream_format().sample_rate, 48000u);
  EXPECT_EQ(runtime.sample_rate(), 48000u);
  EXPECT_FALSE(runtime.output_device_text().empty());
  EXPECT_TRUE(runtime.compiled_device_routing().empty());

  ASSERT_FALSE(runtime.submit_audio_command(cmd::PlayFrom{0}));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (runtime.transport().position.load() < 48000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(runtime.transport().position.load(), 48000u) << "the server stopped running us";
  const daw::audio_device::AliveFlag alive = runtime.output().alive();
  started->reset();
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->load());
}

}  // namespace
}  // namespace korvanel::runtime

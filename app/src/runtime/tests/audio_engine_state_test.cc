#include "korvanel/runtime/audio_engine_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/metronome_command.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;

FakeDeviceOptions speakers(std::size_t record_frames = 0) {
  FakeDeviceOptions options;
  options.devices = {
      FakeDevice{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {512};
  options.pace = std::chrono::microseconds(500);
  options.record_samples = 2 * record_frames;
  return options;
}

TEST(AudioEngineState, BeforeStart) {
  FakeAudioBackend backend(speakers());
  AudioEngineState state(korvanel::testing::fake_backend_factory(backend));
  EXPECT_EQ(state.send_audio_command(cmd::Stop{}).error(), "audio engine not started");
  EXPECT_EQ(state.transport_position_samples(), 0u);
  EXPECT_EQ(state.current_sample_rate(), 48000u);
  EXPECT_EQ(state.engine_epoch(), 0u);
  daw::mixer::MeterRegistry meters;
  EXPECT_EQ(state.install_bus_meter_cells(meters).error(), "audio engine not started");
  EXPECT_EQ(state.install_device_routing({}, {}).error(), "audio engine not started");
  // The schedule is still computed (at 48000 Hz); the send fails with the engine's text.
  EXPECT_EQ(
      metronome_set_enabled_body(true, 120.0f, 4, std::nullopt, std::nullopt, std::nullopt, state)
          .error(),
      "audio engine not started");
}

TEST(AudioEngineState, AFailedStartChangesNothing) {
  FakeDeviceOptions options = speakers();
  options.open_error = daw::AudioEngineError::stream_build_failed("no device");
  FakeAudioBackend backend(options);
  AudioEngineState state(korvanel::testing::fake_backend_factory(backend));
  EXPECT_EQ(state.start().error(),
            "audio engine start failed: audio stream build failed: no device");
  EXPECT_FALSE(state.running());
  EXPECT_EQ(state.engine_epoch(), 0u);
  AudioEngineState without_backend(
      []() -> daw::Expected<std::unique_ptr<AudioBackend>, daw::AudioEngineError> {
        return daw::Unexpected(daw::AudioEngineError::io("host gone"));
      });
  EXPECT_EQ(without_backend.start().error(),
            "audio engine start failed: audio io error: host gone");
}

TEST(AudioEngineState, StartReseedsAndCountsEpochs) {
  FakeAudioBackend backend(speakers());
  AudioEngineState state(korvanel::testing::fake_backend_factory(backend));
  state.source_registry().insert("clip", "track-b", 9);
  state.source_registry().update_track_input("track-a", 4);
  ASSERT_TRUE(state.start());
  EXPECT_TRUE(state.running());
  EXPECT_EQ(state.engine_epoch(), 1u);
  EXPECT_EQ(state.current_sample_rate(), 48000u);
  EXPECT_EQ(state.owner_gates()->size(), kFixedBusCount);
  daw::mixer::MeterRegistry meters;
  ASSERT_TRUE(state.install_bus_meter_cells(meters));
  // A routing installed on the running runtime is the one it then reports.
  const std::vector<daw::mixer::DeviceRoutingEntry> routing = (*state.runtime_slot().lock())->get()->compiled_device_routing();
  ASSERT_TRUE(state.install_device_routing(routing, {}));
  // A second start replaces the runtime; the gates stay the registry's.
  ASSERT_TRUE(state.start());
  EXPECT_EQ(state.engine_epoch(), 2u);
  EXPECT_EQ(backend.streams().size(), 2u);
  EXPECT_TRUE(backend.streams()[0]->closed());
  EXPECT_EQ(state.owner_gates()->size(), kFixedBusCount);
  state.note_runtime_restarted();
  EXPECT_EQ(state.engine_epoch(), 3u);
}

// Where each click starts: the first loud frame after a stretch of silence.
std::vector<std::size_t> click_onsets(const std::vector<float>& stereo) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = 2400;
  for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
    if (std::abs(stereo[2 * f]) > 1e-4f) {
      if (quiet >= 2400) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

float click_peak(const std::vector<float>& stereo, std::size_t onset) {
  float peak = 0.0f;
  for (std::size_t f = onset; f < std::min(onset + 2400, stereo.size() / 2); ++f) {
    peak = std::max(peak, std::abs(stereo[2 * f]));
  }
  return peak;
}

TEST(AudioEngineState, TheStartedEngineClicksOnTheBeat) {
  // The device records from its first period, while the start is still building mixers:
  // a slow device and a long record keep the clicks inside it.
  constexpr std::size_t kFrames = 48000 * 8;
  FakeDeviceOptions options = speakers(kFrames);
  options.pace = std::chrono::milliseconds(2);
  FakeAudioBackend backend(options);
  AudioEngineState state(korvanel::testing::fake_backend_factory(backend));
  ASSERT_TRUE(state.start());
  ASSERT_TRUE(
      metronome_set_enabled_body(true, 240.0f, 2, std::nullopt, std::nullopt, std::nullopt, state));
  ASSERT_TRUE(state.send_audio_command(cmd::PlayFrom{0}));
  const std::size_t wanted = backend.last_stream()->callbacks() + 48000 / 512 + 4;
  ASSERT_LE(wanted, kFrames / 512) << "the start took longer than the record";
  ASSERT_TRUE(backend.last_stream()->wait_for_callbacks(wanted));
  const std::vector<float> out = backend.last_stream()->recorded();
  const std::vector<std::size_t> onsets = click_onsets(out);
  ASSERT_GE(onsets.size(), 3u);
  // A click's frame 0 is silent (a sine from 0): beat 1 starts one frame before it is heard.
  // The first click is crossfaded in as playback starts, so it is placed from beat 1.
  const std::size_t beat1 = onsets[1] - 1;
  ASSERT_GE(beat1, 12000u);
  EXPECT_EQ((beat1 - 12000) % 512, 0u);  // play starts at a period boundary, on beat 0
  EXPECT_LT(onsets[0] - (beat1 - 12000), 64u);
  EXPECT_EQ(onsets[2] - 1, beat1 + 12000);
  // Two beats to the bar: beats 0 and 2 carry the accent.
  EXPECT_GT(click_peak(out, onsets[0]), click_peak(out, onsets[1]) * 1.1f);
  EXPECT_GT(click_peak(out, onsets[1]), 0.1f);
  EXPECT_NEAR(click_peak(out, onsets[0]), click_peak(out, onsets[2]), 1e-3f);
  for (std::size_t f = 0; f < out.size() / 2; ++f)
    ASSERT_EQ(out[2 * f], out[2 * f + 1]);
  EXPECT_GT(state.transport_position_samples(), 0u);
}

TEST(AudioEngineState, SettingsCommandCarriesAFinishedMetronome) {
  std::vector<MetronomeClick> schedule{{0, true}, {100, false}};
  AudioCommand command = metronome_settings_command(44100, false, 0.0f, 0, schedule);
  auto* configure = std::get_if<cmd::ConfigureMetronome>(&command.payload);
  ASSERT_NE(configure, nullptr);
  auto* metronome = configure->metronome->as_any().as<Metronome>();
  ASSERT_NE(metronome, nullptr);
  EXPECT_EQ(metronome->sample_rate(), 44100u);
  EXPECT_EQ(metronome->bpm(), 1.0f);
  EXPECT_EQ(metronome->beats_per_bar(), 1u);
  EXPECT_EQ(metronome->samples_per_beat(), 2646000u);
  EXPECT_TRUE(metronome->accent_downbeats());
  EXPECT_FALSE(metronome->enabled());
  EXPECT_EQ(std::vector(metronome->schedule().begin(), metronome->schedule().end()), schedule);
}

}  // namespace
}  // namespace korvanel::runtime

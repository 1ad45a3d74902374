// The device family through the whole command table: the device lists over one cached
// enumeration, the metronome, the playback position, and every argument these commands and
// the track input commands refuse, each with its text and nothing submitted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/device_list_cache.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/mixer/meter_registry.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/input_hub.h"
#include "submitted_commands.h"

namespace korvanel::interface::device_commands {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceInfo;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;
using Lines = std::vector<std::string>;

// Two fake devices: a default two-channel output and a single-channel input that is not the
// default. The expected JSON texts below reflect them.
FakeDeviceOptions two_devices() {
  FakeDeviceOptions options;
  options.devices = {FakeDevice{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true},
                     FakeDevice{"Mic", AudioDeviceDirection::Input, 1, {}, false}};
  options.pace = std::chrono::microseconds(500);
  return options;
}

// The fake device layer, counting its enumerations; one may be made to fail.
class CountingBackend final : public AudioBackend {
 public:
  explicit CountingBackend(FakeAudioBackend devices) : devices_(std::move(devices)) {}

  daw::Expected<std::vector<AudioDeviceInfo>, daw::AudioEngineError> enumerate_devices(
      AudioDeviceDirection direction) override {
    // Failed enumerations are counted as well.
    listings.fetch_add(1);
    if (failing.load()) return daw::Unexpected(daw::AudioEngineError::io("no devices here"));
    return devices_.enumerate_devices(direction);
  }
  daw::Expected<daw::audio_device::AudioStreamFormat, daw::AudioEngineError> default_output_config(
      const std::optional<std::string>& id) override {
    return devices_.default_output_config(id);
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, daw::AudioEngineError> open_output_stream(
      const std::optional<std::string>& id, daw::audio_device::AudioStreamFormat format,
      std::unique_ptr<daw::audio_device::AudioRenderCallback> callback) override {
    return devices_.open_output_stream(id, format, std::move(callback));
  }
  daw::Expected<daw::audio_device::OpenedAudioStream, daw::AudioEngineError> open_input_stream(
      const std::optional<std::string>& id, daw::audio_device::AudioStreamFormat format,
      std::unique_ptr<daw::audio_device::AudioCaptureCallback> callback) override {
    return devices_.open_input_stream(id, format, std::move(callback));
  }

  std::atomic<int> listings{0};
  std::atomic<bool> failing{false};

 private:
  FakeAudioBackend devices_;
};

class DeviceFamilyCommands : public ::testing::Test {
 public:
  // Calls the command and returns its JSON answer. A rejected call fails the test, with the
  // command name and error in the message.
  std::string answer(const char* name, const std::string& json = "{}") {
    const testing::CallAnswer reply = harness.call(name, json);
    EXPECT_TRUE(reply.resolved()) << name << ": " << reply.error();
    return reply.json();
  }

  FakeAudioBackend backend{two_devices()};
  // The device-list cache enumerates through the counting wrapper. The engine state and input hub
  // use the plain fake backend, so their enumerations are not counted.
  std::shared_ptr<CountingBackend> counted = std::make_shared<CountingBackend>(backend);
  testing::CommandHarness harness;
  std::shared_ptr<runtime::AudioEngineState> audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(korvanel::testing::fake_backend_factory(backend)));
  std::shared_ptr<daw::audio_device::AudioDeviceListCache> cache =
      harness.manage(std::make_shared<daw::audio_device::AudioDeviceListCache>(counted));
  std::shared_ptr<daw::mixer::MeterRegistry> meters =
      harness.manage(std::make_shared<daw::mixer::MeterRegistry>());
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances =
      harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  std::shared_ptr<runtime::RealMixerInputSourceFactory> factory =
      harness.manage(std::make_shared<runtime::RealMixerInputSourceFactory>(
          runtime::make_input_hub(std::make_shared<FakeAudioBackend>(backend), 48000)));
  // Records commands sent to the engine. Each take() returns those sent since the previous take.
  korvanel::testing::SubmittedCommands submitted{*audio};
};

const std::string kSpeakersJson =
    R"([{"id":"name:v1:out:Speakers","name":"Speakers","isDefault":true,)"
    R"("defaultOutputChannels":2,"maxOutputChannels":2}])";
const std::string kMicJson = R"([{"id":"name:v1:in:Mic","name":"Mic","isDefault":false,"channels":1}])";

TEST_F(DeviceFamilyCommands, TheDeviceListsComeFromOneEnumerationUntilForced) {
  EXPECT_EQ(answer("audio_list_devices"), kSpeakersJson);
  // One call to the cached list enumerates both directions, so the count is 2. Later calls with
  // force null or false read the cache. Force true enumerates both directions again, reaching 4.
  EXPECT_EQ(counted->listings.load(), 2);  // outputs, then inputs
  EXPECT_EQ(answer("audio_list_devices", R"({"force":null})"), kSpeakersJson);
  EXPECT_EQ(answer("audio_list_input_devices", R"({"force":false})"), kMicJson);
  EXPECT_EQ(counted->listings.load(), 2);
  EXPECT_EQ(answer("audio_list_input_devices", R"({"force":true})"), kMicJson);
  EXPECT_EQ(counted->listings.load(), 4);
}

// A failed enumeration is returned as the command's error and is not cached. The next call, even
// for the other direction, enumerates again and succeeds.
TEST_F(DeviceFamilyCommands, AFailedEnumerationIsTheAnswerAndTheNextCallTriesAgain) {
  counted->failing = true;
  const testing::CallAnswer failed = harness.call("audio_list_devices", "{}");
  ASSERT_TRUE(failed.rejected());
  EXPECT_EQ(failed.error(), "audio io error: no devices here");
  counted->failing = false;
  EXPECT_EQ(answer("audio_list_input_devices"), kMicJson);
}

TEST_F(DeviceFamilyCommands, TheMetronomeGoesToTheRunningEngine) {
  // With the engine stopped, the command is refused rather than queued.
  const testing::CallAnswer stopped = harness.call(
      "metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":4})");
  ASSERT_TRUE(stopped.rejected());
  EXPECT_EQ(stopped.error(), "audio engine not started");

  ASSERT_TRUE(audio->start());
  // Drains whatever start() submitted, so each row sees only its own command.
  submitted.take();
  struct Row {
    const char* args;
    const char* expected;
  };
  // Each row's answer is null, and it submits exactly one metronome line. A beatsPerBar of 0
  // reports bar 1, and a bpm of 0.5 reports bpm 1. With a tempo map and totalBeats 8 there are 9
  // clicks, beats 0 through 8. With a time signature map and totalBeats 6 there are 7 clicks,
  // while the bar stays at beatsPerBar 4.
  const Row rows[] = {
      {R"({"enabled":true,"bpm":120,"beatsPerBar":4})", "metronome on bar 4 bpm 120 clicks 0"},
      {R"({"enabled":false,"bpm":120,"beatsPerBar":0,"tempoMap":null,"totalBeats":null})",
       "metronome off bar 1 bpm 120 clicks 0"},
      {R"({"enabled":true,"bpm":0.5,"beatsPerBar":3})", "metronome on bar 3 bpm 1 clicks 0"},
      // A total without a tempo map still gives no schedule; with one, a click on every
      // beat up to the total, the last included.
      {R"({"enabled":true,"bpm":120,"beatsPerBar":4,"tempoMap":[],"totalBeats":8})",
       "metronome on bar 4 bpm 120 clicks 0"},
      {R"({"enabled":true,"bpm":120,"beatsPerBar":4,"tempoMap":[{"beat":0,"bpm":120}],"totalBeats":8})",
       "metronome on bar 4 bpm 120 clicks 9"},
      {R"({"enabled":true,"bpm":120,"beatsPerBar":4,"tempoMap":[{"beat":0,"bpm":120}],)"
       R"("timeSignatureMap":[{"bar":0,"numerator":3,"denominator":4}],"totalBeats":6})",
       "metronome on bar 4 bpm 120 clicks 7"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(answer("metronome_set_enabled", row.args), "null") << row.args;
    EXPECT_EQ(submitted.take(), Lines{row.expected}) << row.args;
  }
}

TEST_F(DeviceFamilyCommands, ThePositionIsTheRunningTransports) {
  EXPECT_EQ(answer("audio_position_samples"), "0");
  ASSERT_TRUE(audio->start());
  {
    auto slot = audio->runtime_slot().lock();
    (**slot)->transport().position.store(123456);
  }
  EXPECT_EQ(answer("audio_position_samples"), "123456");
  // Throwing while a slot lock guard is alive makes the next position answer 0 rather than the
  // stored 123456, and the command still resolves.
  try {
    auto slot = audio->runtime_slot().lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(answer("audio_position_samples"), "0");
}

// Builds the expected rejection text. For example, invalid("audio_list_devices", "force", m) gives
// "invalid args `force` for command `audio_list_devices`: " followed by m.
std::string invalid(std::string_view name, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: " + std::string(message);
}
// A missing key is reported through invalid() under that key's name. For example, missing(ms,
// "bpm") ends in "command metronome_set_enabled missing required key bpm".
std::string missing(std::string_view name, std::string_view key) {
  return invalid(name, key,
                 "command " + std::string(name) + " missing required key " + std::string(key));
}

// The engine is started and drained first, so an empty take() at the end shows that no refused
// call submitted anything.
TEST_F(DeviceFamilyCommands, BadArgumentsAreRefusedBeforeAnythingIsSubmitted) {
  ASSERT_TRUE(audio->start());
  submitted.take();
  struct Row {
    const char* name;
    const char* json;
    std::string error;
  };
  // Short names for the three commands used in many rows.
  const std::string ms = "metronome_set_enabled";
  const std::string si = "set_track_input";
  const std::string ri = "remove_track_input_runtime";
  const Row rows[] = {
      {"audio_list_devices", R"({"force":1})",
       invalid("audio_list_devices", "force", "invalid type: integer `1`, expected a boolean")},
      {"audio_list_input_devices", R"({"force":"yes"})",
       invalid("audio_list_input_devices", "force",
               R"(invalid type: string "yes", expected a boolean)")},
      {"audio_set_engine_config", "{}", missing("audio_set_engine_config", "config")},
      {"audio_set_engine_config", R"({"config":{"sampleRate":48000}})",
       invalid("audio_set_engine_config", "config", "missing field `bufferSize`")},
      {"metronome_set_enabled", R"({"bpm":120,"beatsPerBar":4})", missing(ms, "enabled")},
      {"metronome_set_enabled", R"({"enabled":true,"beatsPerBar":4})", missing(ms, "bpm")},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":120})", missing(ms, "beatsPerBar")},
      {"metronome_set_enabled", R"({"enabled":1,"bpm":120,"beatsPerBar":4})",
       invalid(ms, "enabled", "invalid type: integer `1`, expected a boolean")},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":"fast","beatsPerBar":4})",
       invalid(ms, "bpm", R"(invalid type: string "fast", expected f32)")},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":-1})",
       invalid(ms, "beatsPerBar", "invalid value: integer `-1`, expected u32")},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":1.5})",
       invalid(ms, "beatsPerBar", "invalid type: floating point `1.5`, expected u32")},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":4,"tempoMap":5})",
       invalid(ms, "tempoMap", "invalid type: integer `5`, expected a sequence")},
      {"metronome_set_enabled",
       R"({"enabled":true,"bpm":120,"beatsPerBar":4,"timeSignatureMap":[null]})",
       invalid(ms, "timeSignatureMap", "invalid type: null, expected struct TimeSignaturePoint")},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":4,"totalBeats":"8"})",
       invalid(ms, "totalBeats", R"(invalid type: string "8", expected f64)")},
      {"set_track_input", "{}", missing(si, "args")},
      {"set_track_input", R"({"args":{"input":{"kind":"trackSource"}}})",
       invalid(si, "args", "missing field `trackId`")},
      {"set_track_input", R"({"args":{"trackId":"t1"}})", invalid(si, "args", "missing field `input`")},
      {"set_track_input", R"({"args":{"trackId":"t1","input":{"kind":"bus"}}})",
       invalid(si, "args",
               "unknown variant `bus`, expected one of `trackSource`, `inputPort`, `mixerOutput`")},
      {"set_track_input",
       R"({"args":{"trackId":"t1","input":{"kind":"trackSource"},"folderIndex":256}})",
       invalid(si, "args", "invalid value: integer `256`, expected u8")},
      {"set_track_input", R"({"args":["t1"]})",
       invalid(si, "args", "invalid length 1, expected struct SetTrackInputArgs with 4 elements")},
      {"remove_track_input_runtime", "{}", missing(ri, "args")},
      {"remove_track_input_runtime", R"({"args":{"trackId":"t1","trackKind":"midi"}})",
       invalid(ri, "args", "unknown variant `midi`, expected `audio` or `instrument`")},
      {"remove_track_input_runtime", R"({"args":{"trackKind":"audio"}})",
       invalid(ri, "args", "missing field `trackId`")},
  };
  for (const Row& row : rows) {
    const testing::CallAnswer reply = harness.call(row.name, row.json);
    // handled must hold before rejection is checked, so a command name missing from the table
    // cannot pass as a refusal.
    ASSERT_TRUE(reply.handled) << row.name;
    EXPECT_TRUE(reply.rejected()) << row.name << " " << row.json;
    EXPECT_EQ(reply.error(), row.error) << row.name << " " << row.json;
  }
  EXPECT_TRUE(submitted.take().empty());
}

// A harness with nothing managed makes each command fail on its first missing state. The device
// lists need the cache, the metronome and position need the engine state, and the track input
// commands need the audio state.
TEST(DeviceFamilyState, EachCommandNamesTheStateItLacks) {
  testing::CommandHarness harness;
  struct Row {
    const char* name;
    const char* json;
    const char* state;
  };
  const Row rows[] = {
      {"audio_list_devices", "{}", "cache"},
      {"audio_list_input_devices", "{}", "cache"},
      {"audio_position_samples", "{}", "state"},
      {"metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":4})", "state"},
      {"set_track_input", R"({"args":{"trackId":"t1","input":{"kind":"trackSource"}}})", "audio"},
      {"remove_track_input_runtime", R"({"args":{"trackId":"t1","trackKind":"audio"}})", "audio"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(harness.call(row.name, row.json).error(),
              dispatch::state_not_managed_text(row.name, row.state));
  }
}

}  // namespace
}  // namespace korvanel::interface::device_commands

/*
 * Checks the engine status commands (audio_engine_status, audio_clock_state and
 * audio_engine_epoch) through the command harness against an AudioEngineState built over a fake
 * backend. The fixture offers one stereo 48 kHz output with 512-frame periods. Each test starts
 * the state and writes compiled routing into its locked slot, or writes transport values into the
 * running runtime. It then compares each command's JSON with exact strings. The key order matters,
 * since answers are compared as whole strings.
 */
#include "korvanel/interface/device_commands/engine_status_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/dispatch/frame_texts.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::interface::device_commands {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;
using routing::OutputDeviceState;
using routing::PortKind;
using routing::PortRouteReason;

// The fake backend's only device has 2 channels and offers only 48000 Hz, and its only period is
// 512; these are the values kFormat expects once the engine runs.
FakeDeviceOptions speakers() {
  FakeDeviceOptions options;
  options.devices = {
      FakeDevice{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {512};
  options.pace = std::chrono::microseconds(500);
  return options;
}

// The id that resolved() publishes as the output device; a running status echoes it back as
// resolvedOutputDeviceId.
const std::string kSpeakers = "name:v1:out:Speakers";

// Builds the expected status in the command's key order, with an empty device written as JSON
// null; for example, (false, "", "unavailable", "active", kNoFormat) gives
// {"running":false,"resolvedOutputDeviceId":null,"outputRouteState":"unavailable","inputRouteState":"active","sampleRate":0,"bufferFrames":0,"channels":0}.
std::string status_json(bool running, const std::string& device, const char* output,
                        const char* input, const char* format) {
  return std::string(R"({"running":)") + (running ? "true" : "false") +
         R"(,"resolvedOutputDeviceId":)" + (device.empty() ? "null" : '"' + device + '"') +
         R"(,"outputRouteState":")" + output + R"(","inputRouteState":")" + input + R"(",)" +
         format + "}";
}
constexpr const char* kNoFormat = R"("sampleRate":0,"bufferFrames":0,"channels":0)";
constexpr const char* kFormat = R"("sampleRate":48000,"bufferFrames":512,"channels":2)";

class EngineStatusCommands : public ::testing::Test {
 protected:
  void start() { ASSERT_TRUE(state->start()); }
  // A failed ASSERT here only returns from this helper, so the test goes on with the routing
  // unpublished.
  void publish(routing::CompiledDeviceRouting compiled) {
    auto guard = state->compiled_device_routing().lock();
    ASSERT_TRUE(guard);
    **guard = std::move(compiled);
  }
  static routing::CompiledDeviceRouting resolved() {
    routing::CompiledDeviceRouting compiled;
    compiled.output_device_state = {OutputDeviceState::Kind::resolved, kSpeakers};
    return compiled;
  }
  // Writes straight into the runtime's transport atomics, so it needs start() first to fill the
  // runtime slot.
  void set_transport(std::uint8_t play_state, std::uint64_t position) {
    auto guard = state->runtime_slot().lock();
    ASSERT_TRUE(guard);
    (**guard)->transport().position.store(position);
    (**guard)->transport().play_state.store(play_state);
  }
  // EXPECT rather than ASSERT, so an unresolved reply still yields its JSON and the comparison
  // after it shows the difference.
  std::string answer(const char* name) {
    const testing::CallAnswer reply = harness.call(name, "{}");
    EXPECT_TRUE(reply.resolved()) << reply.error();
    return reply.json();
  }

  // Members start in declaration order, and state's initializer uses backend and harness, so both
  // must stay above it.
  FakeAudioBackend backend{speakers()};
  testing::CommandHarness harness;
  std::shared_ptr<runtime::AudioEngineState> state =
      harness.manage(std::make_shared<runtime::AudioEngineState>(korvanel::testing::fake_backend_factory(backend)));
};

// Without a managed AudioEngineState, each of the three commands must fail with the same
// not-managed text naming "state".
TEST(EngineStatusCommandsState, NeedTheManagedEngineState) {
  testing::CommandHarness harness;
  for (const char* name : {"audio_engine_status", "audio_clock_state", "audio_engine_epoch"}) {
    EXPECT_EQ(harness.call(name, "{}").error(), dispatch::state_not_managed_text(name, "state"));
  }
}

// With nothing started, the output is unavailable while the input still reads active, and all
// format fields, the clock and the epoch are zero.
TEST_F(EngineStatusCommands, BeforeAnyEngineStart) {
  EXPECT_EQ(answer("audio_engine_status"),
            status_json(false, "", "unavailable", "active", kNoFormat));
  EXPECT_EQ(answer("audio_clock_state"),
            R"({"status":"stopped","positionSamples":0,"sampleRate":0})");
  EXPECT_EQ(answer("audio_engine_epoch"), "0");
}

// The first start gives epoch 1, and each note_runtime_restarted adds one.
TEST_F(EngineStatusCommands, RunningEngine) {
  start();
  publish(resolved());
  EXPECT_EQ(answer("audio_engine_status"),
            status_json(true, kSpeakers, "active", "active", kFormat));
  EXPECT_EQ(answer("audio_engine_epoch"), "1");
  state->note_runtime_restarted();
  EXPECT_EQ(answer("audio_engine_epoch"), "2");
}

// A stream error drops the resolved device and the output route, but the format of the running
// engine stays reported.
TEST_F(EngineStatusCommands, StreamErrorClearsTheOutputButKeepsTheFormat) {
  start();
  publish(resolved());
  backend.last_stream()->raise_error("device removed");
  EXPECT_EQ(answer("audio_engine_status"), status_json(true, "", "unavailable", "active", kFormat));
}

// One unmapped input diagnostic marks only the input route unavailable, and the output stays
// active.
TEST_F(EngineStatusCommands, UnmappedInputPortOnly) {
  start();
  routing::CompiledDeviceRouting compiled = resolved();
  compiled.diagnostics = {{PortKind::input, "mic", PortRouteReason::unmapped}};
  publish(compiled);
  EXPECT_EQ(answer("audio_engine_status"),
            status_json(true, kSpeakers, "active", "unavailable", kFormat));
}

// The test expects transport play state 3 to read as "loading" and 7 as "stopped", with the
// position passed through unchanged.
TEST_F(EngineStatusCommands, ClockStates) {
  start();
  set_transport(3, 960);
  EXPECT_EQ(answer("audio_clock_state"),
            R"({"status":"loading","positionSamples":960,"sampleRate":48000})");
  set_transport(7, 960);
  EXPECT_EQ(answer("audio_clock_state"),
            R"({"status":"stopped","positionSamples":960,"sampleRate":48000})");
}

}  // namespace
}  // namespace korvanel::interface::device_commands

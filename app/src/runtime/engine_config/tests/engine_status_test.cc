/*
 * Tests `audio_engine_status_body` and `audio_clock_state_body` on an `AudioEngineState` built
 * over one fake back end that offers a single default two-channel output named "Speakers". Each
 * test may start the engine, then writes a `CompiledDeviceRouting` straight into the state's
 * guarded slot with `publish`, and may raise a stream error or poison a lock. It then compares the
 * whole status record: running flag, resolved device, output and input route states, rate, buffer
 * and channel counts.
 */
#include "korvanel/engine_config/engine_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "daw/audio_device/fake_audio_backend.h"
#include "fake_backend_factory.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::engine_config {
namespace {

using daw::audio_device::AudioBackend;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;
using routing::AudioClockState;
using routing::AudioEngineStatus;
using routing::OutputDeviceState;
using routing::PortKind;
using routing::PortRouteReason;
using routing::RouteState;
using runtime::AudioEngineState;

// The device id text the runtime reports for the "Speakers" output; `start()` asserts the running
// engine names exactly this.
const std::string kSpeakers = "name:v1:out:Speakers";

// One output device, with 48000 in its brace list and marked default, one period of 512 and a 500
// microsecond pace; these match the 48000, 512, 2 that running tests expect.
FakeDeviceOptions speakers() {
  FakeDeviceOptions options;
  options.devices = {
      FakeDevice{"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.periods = {512};
  options.pace = std::chrono::microseconds(500);
  return options;
}

// Replaces whatever routing the state holds. The `ASSERT_TRUE` fails the test, and returns from
// this helper, if the lock is already poisoned and the guard is empty.
void publish(AudioEngineState& state, routing::CompiledDeviceRouting compiled) {
  auto guard = state.compiled_device_routing().lock();
  ASSERT_TRUE(guard);
  **guard = std::move(compiled);
}

// Routing that only marks the output as resolved on the given device; diagnostics and requested
// input routes stay empty.
routing::CompiledDeviceRouting resolved_on(const std::string& device) {
  routing::CompiledDeviceRouting compiled;
  compiled.output_device_state = {OutputDeviceState::Kind::resolved, device};
  return compiled;
}

// A holder that unwinds marks the lock poisoned.
template <typename T>
void poison(daw::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(mutex.is_poisoned());
}

// The status with no engine: not running, no device, output unavailable, input active, and the
// three counts zero.
const AudioEngineStatus kAbsent{
    false, std::nullopt, RouteState::unavailable, RouteState::active, 0, 0, 0};

class EngineStatus : public ::testing::Test {
 protected:
  // The precondition for every test that expects `running`: the start must succeed and open the
  // Speakers device.
  void start() {
    ASSERT_TRUE(state.start());
    ASSERT_EQ(state.runtime_slot().lock().value()->get()->output_device_text(), kSpeakers);
  }
  // Writes the position and play state into the running runtime's transport under the runtime slot
  // lock, failing the test if that lock is poisoned.
  void set_transport(std::uint8_t play_state, std::uint64_t position) {
    auto guard = state.runtime_slot().lock();
    ASSERT_TRUE(guard);
    runtime::TransportRecord& transport = (**guard)->transport();
    transport.position.store(position);
    transport.play_state.store(play_state);
  }

  // Declared before `state`, so it is built first and destroyed after the state and its runtime,
  // which the factory ties to this backend.
  FakeAudioBackend backend{speakers()};
  AudioEngineState state{korvanel::testing::fake_backend_factory(backend)};
};

TEST_F(EngineStatus, BeforeAnyStart) {
  EXPECT_EQ(audio_engine_status_body(state), kAbsent);
  EXPECT_EQ(audio_clock_state_body(state), (AudioClockState{"stopped", 0, 0}));
}

// An unmapped input diagnostic flips only `input_route_state`, and it does so even when no engine
// is running.
TEST_F(EngineStatus, FailedInputsShowWithoutAnEngine) {
  routing::CompiledDeviceRouting compiled;
  compiled.diagnostics = {{PortKind::input, "mic", PortRouteReason::unmapped}};
  publish(state, compiled);
  AudioEngineStatus expected = kAbsent;
  expected.input_route_state = RouteState::unavailable;
  EXPECT_EQ(audio_engine_status_body(state), expected);
}

TEST_F(EngineStatus, RunningOnTheResolvedDevice) {
  start();
  publish(state, resolved_on(kSpeakers));
  EXPECT_EQ(
      audio_engine_status_body(state),
      (AudioEngineStatus{true, kSpeakers, RouteState::active, RouteState::active, 48000, 512, 2}));
}

// An unavailable target clears the resolved device and marks the output unavailable, but the rate,
// buffer and channel counts still come from the running stream.
TEST_F(EngineStatus, TargetUnpluggedKeepsTheFormat) {
  start();
  routing::CompiledDeviceRouting compiled;
  compiled.output_device_state = {OutputDeviceState::Kind::unavailable, "name:v1:out:USB"};
  publish(state, compiled);
  EXPECT_EQ(audio_engine_status_body(state),
            (AudioEngineStatus{true, std::nullopt, RouteState::unavailable, RouteState::active,
                               48000, 512, 2}));
}

// The routing still says resolved, yet an error on the live stream overrides it: the device id
// disappears and the output reads unavailable.
TEST_F(EngineStatus, StreamErrorMakesTheOutputUnavailable) {
  start();
  publish(state, resolved_on(kSpeakers));
  backend.last_stream()->raise_error("device removed");
  EXPECT_EQ(audio_engine_status_body(state),
            (AudioEngineStatus{true, std::nullopt, RouteState::unavailable, RouteState::active,
                               48000, 512, 2}));
}

TEST_F(EngineStatus, UnmappedInputOnlyLeavesTheOutputActive) {
  start();
  routing::CompiledDeviceRouting compiled = resolved_on(kSpeakers);
  compiled.diagnostics = {{PortKind::input, "mic", PortRouteReason::unmapped}};
  publish(state, compiled);
  const AudioEngineStatus status = audio_engine_status_body(state);
  EXPECT_EQ(status.input_route_state, RouteState::unavailable);
  EXPECT_EQ(status.output_route_state, RouteState::active);
  EXPECT_EQ(status.resolved_output_device_id, kSpeakers);
}

// A requested input route that failed with `device_unavailable` is enough to mark inputs
// unavailable, even without an input diagnostic.
TEST_F(EngineStatus, FailedRequestedInputRouteMakesTheInputsUnavailable) {
  start();
  routing::CompiledDeviceRouting compiled = resolved_on(kSpeakers);
  compiled.requested_input_routes["mic"] = {{"name:v1:in:Mic", 0, 1},
                                            PortRouteReason::device_unavailable};
  compiled.diagnostics = {{PortKind::output, "aux", PortRouteReason::disabled}};
  publish(state, compiled);
  EXPECT_EQ(audio_engine_status_body(state).input_route_state, RouteState::unavailable);
  // An output port that failed does not touch the output device's state.
  EXPECT_EQ(audio_engine_status_body(state).output_route_state, RouteState::active);
}

// With the routing lock poisoned, the status reads as for empty routing: no resolved device and
// output unavailable. Input stays active although the published routing held an unmapped input,
// and reading leaves the poison in place.
TEST_F(EngineStatus, PoisonedRoutingReadsAsEmpty) {
  start();
  routing::CompiledDeviceRouting compiled = resolved_on(kSpeakers);
  compiled.diagnostics = {{PortKind::input, "mic", PortRouteReason::unmapped}};
  publish(state, compiled);
  poison(state.compiled_device_routing());
  EXPECT_EQ(audio_engine_status_body(state),
            (AudioEngineStatus{true, std::nullopt, RouteState::unavailable, RouteState::active,
                               48000, 512, 2}));
  EXPECT_TRUE(state.compiled_device_routing().is_poisoned());
}

// Play state 1 with position 4096 would read as playing, yet with the runtime slot poisoned both
// bodies report the absent engine.
TEST_F(EngineStatus, PoisonedEngineStateReadsAsAbsent) {
  start();
  publish(state, resolved_on(kSpeakers));
  set_transport(1, 4096);
  poison(state.runtime_slot());
  EXPECT_EQ(audio_engine_status_body(state), kAbsent);
  EXPECT_EQ(audio_clock_state_body(state), (AudioClockState{"stopped", 0, 0}));
  EXPECT_TRUE(state.runtime_slot().is_poisoned());
  // The runtime still has to go before the backend's devices stop.
  state.runtime_slot().lock_ignoring_poison()->reset();
}

// Play states 0, 2 and 3 map to "stopped", "paused" and "loading", and 1 maps to "playing".
// Unknown codes such as 7 and 255 fall back to "stopped". The position passes through unchanged
// and the rate is the running engine's 48000.
TEST_F(EngineStatus, ClockReportsThePlayStateByItsText) {
  start();
  struct Case {
    std::uint8_t play_state;
    const char* text;
  };
  for (const Case c : {Case{0, "stopped"}, Case{2, "paused"}, Case{3, "loading"},
                       Case{7, "stopped"}, Case{255, "stopped"}}) {
    SCOPED_TRACE(static_cast<int>(c.play_state));
    set_transport(c.play_state, 12345);
    EXPECT_EQ(audio_clock_state_body(state), (AudioClockState{c.text, 12345, 48000}));
  }
  set_transport(1, 0);
  const AudioClockState playing = audio_clock_state_body(state);
  EXPECT_EQ(playing.status, "playing");
  EXPECT_EQ(playing.sample_rate, 48000u);
}

}  // namespace
}  // namespace korvanel::engine_config

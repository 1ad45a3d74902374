/*
 * Builds read-only status reports for the audio engine. One joins facts from the published device
 * routing with the running runtime's device, format and stream liveness. The other reads play
 * state, position and rate from the runtime's shared transport record. Each lock is held only long
 * enough to copy what it guards.
 */
#include "korvanel/engine_config/engine_status.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daw/core/saturating.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::engine_config {

namespace {

// What the status needs of the published routing.
struct RoutingFacts {
  bool output_resolved = false;
  bool inputs_unavailable = false;
};

RoutingFacts routing_facts(runtime::AudioEngineState& state) {
  // A poisoned lock reads as the empty routing: no target, no failed input.
  auto guard = state.compiled_device_routing().lock();
  if (!guard) return {};
  const routing::CompiledDeviceRouting& compiled = **guard;
  RoutingFacts facts;
  facts.output_resolved =
      compiled.output_device_state.kind == routing::OutputDeviceState::Kind::resolved;
  // Inputs count as unavailable when any requested input route is not routed or any diagnostic
  // names an input port.
  facts.inputs_unavailable =
      std::ranges::any_of(compiled.requested_input_routes,
                          [](const auto& entry) { return !entry.second.routed(); }) ||
      std::ranges::any_of(compiled.diagnostics, [](const routing::PortRouteStatus& status) {
        return status.port_kind == routing::PortKind::input;
      });
  return facts;
}

struct RunningEngine {
  std::string device_id;
  daw::audio_device::AudioStreamFormat format;
  bool stream_alive = false;
};

std::optional<RunningEngine> running_engine(runtime::AudioEngineState& state) {
  auto guard = state.runtime_slot().lock();
  // A failed lock and an empty slot both read as no engine.
  if (!guard || !**guard) return std::nullopt;
  const runtime::AudioRuntime& engine = ***guard;
  return RunningEngine{engine.output_device_text(), engine.stream_format(), engine.stream_alive()};
}

}  // namespace

// Any value other than 1, 2 and 3, including 0, reads as stopped.
std::string_view play_state_text(std::uint8_t play_state) noexcept {
  switch (play_state) {
    case 1:
      return "playing";
    case 2:
      return "paused";
    case 3:
      return "loading";
    default:
      return "stopped";
  }
}

routing::AudioEngineStatus audio_engine_status_body(runtime::AudioEngineState& state) {
  using routing::RouteState;
  const RoutingFacts facts = routing_facts(state);
  const std::optional<RunningEngine> engine = running_engine(state);

  routing::AudioEngineStatus status;
  // Set before the engine check, so the input state is reported even with no engine.
  status.input_route_state =
      facts.inputs_unavailable ? RouteState::unavailable : RouteState::active;
  // With no engine only the input state is filled; every other field keeps its default.
  if (!engine) return status;

  // The output counts as active only when the stream lives and the published routing resolved a
  // device; otherwise the device id stays unset.
  const bool output_resolved = engine->stream_alive && facts.output_resolved;
  status.running = true;
  if (output_resolved) status.resolved_output_device_id = engine->device_id;
  status.output_route_state = output_resolved ? RouteState::active : RouteState::unavailable;
  status.sample_rate = engine->format.sample_rate;
  status.buffer_frames = engine->format.buffer_frames;
  status.channels = engine->format.channels;
  return status;
}

routing::AudioClockState audio_clock_state_body(runtime::AudioEngineState& state) {
  std::shared_ptr<runtime::TransportRecord> transport;
  {
    auto guard = state.runtime_slot().lock();
    if (!guard || !**guard) return {};
    // Copying the shared pointer keeps the transport alive after the slot lock is released.
    transport = (**guard)->shared_transport();
  }
  if (!transport) return {};
  // Each field is loaded on its own, so the three values may come from different moments.
  const std::uint8_t play_state = transport->play_state.load(std::memory_order_acquire);
  const std::uint64_t position = transport->position.load(std::memory_order_acquire);
  const std::uint64_t rate = transport->sample_rate.load(std::memory_order_acquire);
  // The 64-bit rate is narrowed through saturating_integer_cast.
  return {std::string(play_state_text(play_state)), position,
          daw::saturating_integer_cast<std::uint32_t>(rate)};
}

}  // namespace korvanel::engine_config

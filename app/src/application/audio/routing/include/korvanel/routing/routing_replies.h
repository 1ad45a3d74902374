#pragma once

// What the audio set-up commands answer: the routing diagnostics of an applied engine
// configuration, the engine's status and the transport clock. Written as compact JSON with
// the keys in the order declared here; a command body returns the record and the reply
// writer turns it into text through these declarations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/routing/device_routing.h"

namespace daw::json {

// The port kind and the reason are written by the names device routing gives them, and read
// back by the same names (for tests and tools that read a reply).
template <typename E, std::size_t N, std::string_view (*Name)(E) noexcept>
struct NamedByFunctionCodec {
  static bool read(const Value& value, E& out, ReadContext& context) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i)
      names[i] = Name(static_cast<E>(i));
    if (!value.is_string()) return context.fail(value, invalid_type(value, "a string"));
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == value.as_string()) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return context.fail(value, unknown_variant(value.as_string(), names));
  }
  static void write(Writer& writer, E value) { writer.string_value(Name(value)); }
};

template <>
struct Codec<korvanel::routing::PortKind>
    : NamedByFunctionCodec<korvanel::routing::PortKind, 2, &korvanel::routing::port_kind_name> {};

template <>
struct Codec<korvanel::routing::PortRouteReason>
    : NamedByFunctionCodec<korvanel::routing::PortRouteReason, 5,
                           &korvanel::routing::port_route_reason_name> {};

}  // namespace daw::json

namespace korvanel::routing {

// The reply of audio_set_engine_config: the ports the configuration leaves unrouted,
// output ports first.
struct EngineConfigReply {
  std::vector<PortRouteStatus> routing_diagnostics;
  bool operator==(const EngineConfigReply&) const = default;
};

// "active" or "unavailable".
enum class RouteState : std::uint8_t { active = 0, unavailable = 1 };
constexpr auto json_enum(RouteState*) {
  return daw::json::enumeration<RouteState>({"active", "unavailable"});
}

// The reply of audio_engine_status.
struct AudioEngineStatus {
  bool running = false;
  std::optional<std::string> resolved_output_device_id;  // written as null when none
  RouteState output_route_state = RouteState::unavailable;
  RouteState input_route_state = RouteState::active;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;
  bool operator==(const AudioEngineStatus&) const = default;
};

// The reply of audio_clock_state: "stopped", "playing", "paused" or "loading".
struct AudioClockState {
  std::string status = "stopped";
  std::uint64_t position_samples = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const AudioClockState&) const = default;
};

// The replies as the page receives them.
std::string to_json(const PortRouteStatus& status);
std::string to_json(const EngineConfigReply& reply);
std::string to_json(const AudioEngineStatus& status);
std::string to_json(const AudioClockState& clock);

// Every key is always written: an empty diagnostics list as [], no device id as null.
constexpr auto json_record(PortRouteStatus*) {
  using daw::json::field;
  using S = PortRouteStatus;
  return daw::json::record<S>("PortRouteStatus", field("portKind", &S::port_kind),
                              field("portId", &S::port_id), field("reason", &S::reason));
}

constexpr auto json_record(EngineConfigReply*) {
  return daw::json::record<EngineConfigReply>(
      "EngineConfigReply",
      daw::json::field("routingDiagnostics", &EngineConfigReply::routing_diagnostics));
}

constexpr auto json_record(AudioEngineStatus*) {
  using daw::json::field;
  using S = AudioEngineStatus;
  return daw::json::record<S>(
      "AudioEngineStatusReply", field("running", &S::running),
      field("resolvedOutputDeviceId", &S::resolved_output_device_id),
      field("outputRouteState", &S::output_route_state),
      field("inputRouteState", &S::input_route_state), field("sampleRate", &S::sample_rate),
      field("bufferFrames", &S::buffer_frames), field("channels", &S::channels));
}

constexpr auto json_record(AudioClockState*) {
  using daw::json::field;
  using C = AudioClockState;
  return daw::json::record<C>("AudioClockState", field("status", &C::status),
                              field("positionSamples", &C::position_samples),
                              field("sampleRate", &C::sample_rate));
}

}  // namespace korvanel::routing

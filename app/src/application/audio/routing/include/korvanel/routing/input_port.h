#pragma once

// Which device input channels a logical input port stands for. A `ResolvedInputPort` is a
// validated endpoint (a mono channel, a contiguous stereo pair, or a run of at most 16
// channels); an `InputKey` is what one input-stream subscription is keyed by; the input
// port table is what the engine configuration publishes for track inputs and recording.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "korvanel/protocol/engine_port_records.h"

namespace korvanel::routing {

// The most channels one input endpoint may span.
inline constexpr std::uint16_t kMaxInputEndpointChannels = 16;

struct MonoInputEndpoint {
  std::uint16_t channel = 0;
  bool operator==(const MonoInputEndpoint&) const = default;
};
// `right` is `left + 1`.
struct StereoPairInputEndpoint {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  bool operator==(const StereoPairInputEndpoint&) const = default;
};
// `count` channels from `first` on; `count` is at most 16.
struct ChannelsInputEndpoint {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
  bool operator==(const ChannelsInputEndpoint&) const = default;
};
using InputEndpoint = std::variant<MonoInputEndpoint, StereoPairInputEndpoint, ChannelsInputEndpoint>;

// One subscription of an input stream: a device (none: the default input device) and a
// contiguous range of its channels. Equal when all three fields are.
struct InputKey {
  std::optional<std::string> device_id;
  std::uint16_t first_channel = 0;
  std::uint16_t channel_count = 0;
  bool operator==(const InputKey&) const = default;
  auto operator<=>(const InputKey&) const = default;
};

struct InputKeyHash {
  std::size_t operator()(const InputKey& key) const noexcept;
};

struct ResolvedInputPort {
  std::string device_id;
  InputEndpoint endpoint;

  // (first channel, channel count). A port that breaks its invariant (a pair that is not
  // contiguous, a count above 16, a span past channel 65535) stops the program: the device
  // layer validates every port before it builds one.
  std::pair<std::uint16_t, std::uint16_t> channel_span() const;
  // The same span, or none instead of stopping.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> checked_channel_span() const;
  // The subscription key: the port's device and span.
  InputKey input_key() const;
  // first + count is at most `device_channels`.
  bool fits_within(std::uint16_t device_channels) const;

  bool operator==(const ResolvedInputPort&) const = default;
};

// One routable logical input port, as the engine configuration compiled it: the declared
// layout travels with the endpoint so that readers can check that the two agree.
struct CompiledInputRoute {
  std::string port_id;
  std::string label;
  protocol::AudioPortLayoutInput layout;
  ResolvedInputPort port;
  bool operator==(const CompiledInputRoute&) const = default;
};

// Logical input port id to its compiled route; the engine configuration replaces it whole.
using InputPortTable = std::map<std::string, CompiledInputRoute, std::less<>>;

// The port's resolved endpoint when the table knows the id and the port's layout and
// endpoint agree (mono with mono; stereo with a contiguous pair; discrete with a run of the
// same count, at most 16, not passing channel 65535); otherwise none.
std::optional<ResolvedInputPort> resolve_input_port(const InputPortTable& table,
                                                    std::string_view port_id);

}  // namespace korvanel::routing

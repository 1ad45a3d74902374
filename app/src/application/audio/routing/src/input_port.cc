/*
 * Validates input endpoints as contiguous channel spans and exposes them as hashable
 * device-and-span keys. span_of turns a mono, stereo-pair or multi-channel endpoint into a (first,
 * count) pair or rejects it. resolve_input_port accepts a compiled route only when its endpoint
 * agrees with the declared layout and also passes span_of. ResolvedInputPort's channel_span,
 * input_key and fits_within all rely on the endpoint being valid and stop the program through
 * daw::fatal otherwise.
 */
#include "korvanel/routing/input_port.h"

#include <functional>
#include <limits>

#include "daw/core/fatal.h"

namespace korvanel::routing {

namespace {


constexpr std::uint32_t kLastChannel = std::numeric_limits<std::uint16_t>::max();

std::optional<std::pair<std::uint16_t, std::uint16_t>> span_of(const InputEndpoint& endpoint) {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
  if (const auto* mono = std::get_if<MonoInputEndpoint>(&endpoint)) {
    first = mono->channel;
    count = 1;
  } else if (const auto* pair = std::get_if<StereoPairInputEndpoint>(&endpoint)) {
    // A pair must be two consecutive channels with left below the top channel, so {2, 3} is
    // accepted and {3, 2} is not.
    if (pair->left == kLastChannel || pair->right != pair->left + 1) return std::nullopt;
    first = pair->left;
    count = 2;
  } else {
    const auto& channels = std::get<ChannelsInputEndpoint>(endpoint);
    if (channels.count > kMaxInputEndpointChannels) return std::nullopt;
    first = channels.first;
    count = channels.count;
  }
  // The span must end at or below 65535, so a mono endpoint on channel 65535 (65535 + 1 = 65536)
  // is rejected.
  if (std::uint32_t{first} + count > kLastChannel) return std::nullopt;
  return std::pair{first, count};
}

// The declared layout and the endpoint describe the same kind of port (and a discrete
// port the same number of channels).
bool layout_agrees(const protocol::AudioPortLayoutInput& layout, const InputEndpoint& endpoint) {
  // A multi-channel endpoint needs a discrete layout with the same count, a mono endpoint needs a
  // mono layout, and a stereo pair needs a stereo layout.
  if (const auto* channels = std::get_if<ChannelsInputEndpoint>(&endpoint)) {
    const auto* discrete = std::get_if<protocol::DiscretePortLayout>(&layout);
    return discrete != nullptr && discrete->channels == channels->count;
  }
  if (std::holds_alternative<MonoInputEndpoint>(endpoint)) {
    return std::holds_alternative<protocol::MonoPortLayout>(layout);
  }
  return std::holds_alternative<protocol::StereoPortLayout>(layout);
}

}  // namespace

std::size_t InputKeyHash::operator()(const InputKey& key) const noexcept {
  // A key without a device id starts from a fixed seed instead of a string hash.
  std::size_t seed = key.device_id ? std::hash<std::string>{}(*key.device_id) : 0x9e3779b9u;
  // First channel and count are packed into one value, first shifted left 16 bits and ORed with
  // count, and then mixed into the seed with shifts, so both the device and the span affect the
  // hash.
  seed ^= (static_cast<std::size_t>(key.first_channel) << 16 | key.channel_count) +
          0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  return seed;
}

std::pair<std::uint16_t, std::uint16_t> ResolvedInputPort::channel_span() const {
  // Meant for endpoints already known to be valid, since an invalid one ends the program;
  // checked_channel_span is the non-fatal form.
  if (auto span = checked_channel_span()) return *span;
  daw::fatal("ResolvedInputPort は検証済み contiguous endpoint を保持する");
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> ResolvedInputPort::checked_channel_span()
    const {
  return span_of(endpoint);
}

InputKey ResolvedInputPort::input_key() const {
  const auto [first, count] = channel_span();
  return InputKey{device_id, first, count};
}

bool ResolvedInputPort::fits_within(std::uint16_t device_channels) const {
  const auto [first, count] = channel_span();
  // Summed in 32 bits so first + count cannot wrap, e.g. first 6 with count 2 fits an 8-channel
  // device.
  return std::uint32_t{first} + count <= device_channels;
}

std::optional<ResolvedInputPort> resolve_input_port(const InputPortTable& table,
                                                    std::string_view port_id) {
  const auto found = table.find(port_id);
  if (found == table.end()) return std::nullopt;
  const CompiledInputRoute& route = found->second;
  // Both checks are needed, because span_of does not look at the layout and layout_agrees does not
  // check channel ranges.
  if (!layout_agrees(route.layout, route.port.endpoint)) return std::nullopt;
  if (!span_of(route.port.endpoint)) return std::nullopt;
  return ResolvedInputPort{route.port.device_id, route.port.endpoint};
}

}  // namespace korvanel::routing

#pragma once

// What a track's mixer input becomes at run time: nothing (the track plays its own
// sources), a resolved hardware input port, or the output of another track or return bus.
// The port's record comes from the caller's resolver, so this stays free of the input layer.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "korvanel/project/mixer_input.h"

namespace korvanel::runtime {

// `port` is what the resolver returned for the id (an optional when the port may be unknown).
template <typename Port>
struct ResolvedInputPortSource {
  std::string port_id;
  Port port;
  bool operator==(const ResolvedInputPortSource&) const = default;
};
struct TrackOutputSource {
  std::string track_id;
  bool operator==(const TrackOutputSource&) const = default;
};
struct ReturnOutputSource {
  std::string return_id;
  bool operator==(const ReturnOutputSource&) const = default;
};

template <typename Port>
using MixerInputRuntime =
    std::variant<ResolvedInputPortSource<Port>, TrackOutputSource, ReturnOutputSource>;

// `resolver(context, port_id)` gives the port record. A track source, and a mixer output of
// any kind but track or return, give none.
template <typename Context, typename Resolver,
          typename Port = std::invoke_result_t<Resolver&, const Context&, std::string_view>>
std::optional<MixerInputRuntime<Port>> resolve_mixer_input(const project::MixerInput& input,
                                                           const Context& context,
                                                           Resolver&& resolver) {
  using Result = std::optional<MixerInputRuntime<Port>>;
  if (const auto* port = std::get_if<project::InputPortInput>(&input)) {
    return Result(ResolvedInputPortSource<Port>{
        port->input_port_id, resolver(context, std::string_view(port->input_port_id))});
  }
  if (const auto* output = std::get_if<project::MixerOutputInput>(&input)) {
    switch (output->source_kind) {
      case project::MixerOutputSourceKind::track:
        return Result(TrackOutputSource{output->source_id});
      case project::MixerOutputSourceKind::return_bus:
        return Result(ReturnOutputSource{output->source_id});
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace korvanel::runtime

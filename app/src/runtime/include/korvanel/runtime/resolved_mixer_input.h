#pragma once

// A track's mixer input in the engine's terms: what set_track_input hands the input factory
// and what the engine state remembers as the last input applied to each track. Empty means
// kind 0 (the track plays its own material); the alternatives are kind 1 (an interface port,
// its resolved record absent when the port id is not in the input port table), kind 2 (the
// output of another track) and kind 3 (the output of a return bus).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "korvanel/routing/input_port.h"
#include "korvanel/runtime/mixer_input_resolution.h"

// Declared only: the mixer's parts header costs seconds in every unit that includes this one.
namespace daw::mixer {
struct NodeRecord;
}  // namespace daw::mixer

namespace korvanel::runtime {

using ResolvedMixerInput =
    std::optional<MixerInputRuntime<std::optional<routing::ResolvedInputPort>>>;
using ResolvedPortInput = ResolvedInputPortSource<std::optional<routing::ResolvedInputPort>>;

// The engine's kind number: 0 none, 1 interface port, 2 track output, 3 return output.
inline std::uint8_t resolved_input_kind(const ResolvedMixerInput& input) noexcept {
  return input ? static_cast<std::uint8_t>(input->index() + 1) : 0;
}

// The route record a node carries for the input: none for kind 0; the kind number as its tag,
// with the source track's or return bus's id as the key of the two output kinds (the mixer
// orders a tap reader after the node that key names).
std::optional<daw::mixer::NodeRecord> resolved_input_route(const ResolvedMixerInput& input);

}  // namespace korvanel::runtime

#pragma once

// The complete mixer state a reseed hands to the audio thread: a fresh mixer whose output
// tables follow the device routing, the metronome at node 0, one node per known track, the
// gates of the fixed buses and, when asked, their meter cells. Built whole off the audio
// thread; the callback swaps it in and hands the old one back.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daw/mixer/meter_registry.h"
#include "daw/mixer/output_tables.h"
#include "korvanel/runtime/engine_fwd.h"
#include "korvanel/runtime/owner_gates.h"

namespace daw::mixer {
class Mixer;
struct CarriedStrips;
}  // namespace daw::mixer

namespace korvanel::runtime {

class AudioRuntime;

// Room kept in every mixer table for nodes the audio thread adds later.
inline constexpr std::size_t kMixerNodeReserve = 8;
// Master, 16 return buses, 16 folder buses.
inline constexpr std::size_t kFixedBusCount = 33;

// Which nodes go to which device ports.
struct OutputRouting {
  std::vector<daw::mixer::DeviceRoutingEntry> entries;
  daw::mixer::LogicalPortTable ports;
};

// Until an engine configuration says otherwise, the master plays on the device's first two
// channels.
OutputRouting default_output_routing();

// The state for a mixer running at `sample_rate` (48000 when 0). `track_keys` become track
// nodes in the order given (the reseed passes them sorted); `carried`, when given, are the
// strips of the mixer it replaces, which the tracks play on from (an engine restart).
std::unique_ptr<MixerState> build_engine_mixer_state(
    std::uint32_t sample_rate, std::span<const std::string> track_keys,
    const OutputRouting& routing, const daw::mixer::CarriedStrips* carried = nullptr);
// The same at the runtime's stream rate.
std::unique_ptr<MixerState> build_engine_mixer_state(
    const AudioRuntime& runtime, std::span<const std::string> track_keys,
    const OutputRouting& routing, const daw::mixer::CarriedStrips* carried = nullptr);

// Installs the gates of the master, the 16 return buses and the 16 folder buses, creating
// them in `gates` when missing.
void register_fixed_owner_gates(daw::mixer::Mixer& mixer, OwnerGateMap& gates);

// Gives the master and every return and folder bus its meter cell from `meters`.
void attach_bus_meter_cells(daw::mixer::Mixer& mixer, daw::mixer::MeterRegistry& meters);

}  // namespace korvanel::runtime

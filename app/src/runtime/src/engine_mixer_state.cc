/*
 * Builds the engine's mixer state and gives the fixed buses their owner gates and meter cells.
 * build_engine_mixer_state sizes a mixer for the tracks, the carried strips, the metronome and a
 * spare reserve, then applies the output routing. After that it inserts the metronome and one
 * input node per track key, applies any carried strips, and prepares the render plan before
 * wrapping the mixer in a MixerState. The runtime overload only forwards the runtime's sample
 * rate. The gate and meter helpers walk the same slot ranges: the master, then kFixedBusSlots
 * return buses and as many folder buses, with node ids counting down from each kind's first id.
 */
#include "korvanel/runtime/engine_mixer_state.h"

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/metronome.h"

namespace korvanel::runtime {

using daw::audio_graph::kFirstFolderBusNodeId;
using daw::audio_graph::kFirstReturnBusNodeId;
using daw::audio_graph::kFixedBusSlots;

// The default routing has one entry named "main". It goes to the master and is mapped to a stereo
// pair on device channels 0 and 1.
OutputRouting default_output_routing() {
  OutputRouting routing;
  routing.entries.push_back({std::string("main"), daw::mixer::DeviceRoutingEntry::Master{}});
  routing.ports.emplace("main", daw::audio_engine::OutputMapping::stereo(0, 1));
  return routing;
}

std::unique_ptr<MixerState> build_engine_mixer_state(std::uint32_t sample_rate,
                                                     std::span<const std::string> track_keys,
                                                     const OutputRouting& routing,
                                                     const daw::mixer::CarriedStrips* carried) {
  // A zero rate falls back to 48000, so the metronome is never built at rate 0 from here.
  if (sample_rate == 0) sample_rate = 48000;
  // Every track node, carried strip and the metronome take their places now; the reserve
  // stays free for the nodes later commands add on the audio thread.
  auto mixer =
      daw::mixer::Mixer::with_capacity(kMixerNodeReserve + track_keys.size() +
                                           (carried != nullptr ? carried->records.size() : 0) + 1,
                                       daw::audio_graph::track_input_node_id);
  // The routing is applied before any source or track node is inserted.
  mixer.replace_from_config(routing.entries, routing.ports, daw::mixer::resolve_output_mapping);
  (void)mixer.insert_source(daw::audio_graph::kMetronomeNodeId,
                            std::make_unique<Metronome>(sample_rate),
                            daw::mixer::NodeParts::complete());
  // Every key gets a complete track input node. As with the metronome, the insert result is
  // discarded.
  for (const std::string& key : track_keys) {
    (void)mixer.ensure_track_input_node(key, daw::mixer::NodeParts::complete());
  }
  // Carried strips go in only after the metronome and the track nodes exist.
  if (carried != nullptr) mixer.carry_strips(*carried);
  // The callback mixes along the installed plan; a swapped-in mixer brings its own.
  mixer.prepare_render_plan();
  return std::make_unique<MixerState>(std::move(mixer));
}

std::unique_ptr<MixerState> build_engine_mixer_state(const AudioRuntime& runtime,
                                                     std::span<const std::string> track_keys,
                                                     const OutputRouting& routing,
                                                     const daw::mixer::CarriedStrips* carried) {
  return build_engine_mixer_state(runtime.sample_rate(), track_keys, routing, carried);
}

// Gates are fetched from the map or inserted into it by owner key. Slot i of each bus kind sits at
// its kind's first node id minus i, so with two slots the return buses are kFirstReturnBusNodeId
// and kFirstReturnBusNodeId - 1.
void register_fixed_owner_gates(daw::mixer::Mixer& mixer, OwnerGateMap& gates) {
  (void)mixer.set_master_gate(gates.get_or_insert(OwnerKey::master()));
  for (std::uint8_t i = 0; i < kFixedBusSlots; ++i) {
    (void)mixer.set_owner_gate(kFirstReturnBusNodeId - i,
                               gates.get_or_insert(OwnerKey::return_bus(i)));
  }
  for (std::uint8_t i = 0; i < kFixedBusSlots; ++i) {
    (void)mixer.set_owner_gate(kFirstFolderBusNodeId - i,
                               gates.get_or_insert(OwnerKey::folder_bus(i)));
  }
}

// Mirrors register_fixed_owner_gates, but with meter cells from the registry keyed by strip: the
// master, then each return bus and each folder bus at the same descending node ids.
void attach_bus_meter_cells(daw::mixer::Mixer& mixer, daw::mixer::MeterRegistry& meters) {
  using daw::mixer::StripMeterKey;
  (void)mixer.set_master_meter(meters.meter_for(StripMeterKey::master()));
  for (std::uint8_t i = 0; i < kFixedBusSlots; ++i) {
    (void)mixer.set_meter(kFirstReturnBusNodeId - i,
                          meters.meter_for(StripMeterKey::return_bus(i)));
  }
  for (std::uint8_t i = 0; i < kFixedBusSlots; ++i) {
    (void)mixer.set_meter(kFirstFolderBusNodeId - i, meters.meter_for(StripMeterKey::folder(i)));
  }
}

}  // namespace korvanel::runtime

/*
 * Passes the metronome arguments, including the optional tempo map, time signature map and total
 * beats, unchanged to the runtime's body and answers with its status.
 */
#include "korvanel/interface/device_commands/metronome_command.h"

#include "korvanel/runtime/metronome_command.h"

namespace korvanel::interface::device_commands {

daw::Status metronome_set_enabled_command(
    bool enabled, float bpm, std::uint32_t beats_per_bar,
    std::optional<std::vector<daw::TempoPoint>> tempo_map,
    std::optional<std::vector<daw::TimeSignaturePoint>> time_signature_map,
    std::optional<double> total_beats, runtime::AudioEngineState& state) {
  return runtime::metronome_set_enabled_body(enabled, bpm, beats_per_bar, tempo_map,
                                             time_signature_map, total_beats, state);
}

}  // namespace korvanel::interface::device_commands

#pragma once

// The body of the page command that switches the metronome and gives it the project's tempo
// and meter. The whole metronome is built here, at the engine's rate, and replaces the
// running one on the audio thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/metronome.h"

namespace korvanel::runtime {

class AudioEngineState;

// The settings command: the finished metronome for node 0 at `sample_rate`. A beats per bar
// of 0 becomes 1, a bpm below 1 becomes 1, accents are always on.
AudioCommand metronome_settings_command(std::uint32_t sample_rate, bool enabled, float bpm,
                                        std::uint32_t beats_per_bar,
                                        std::vector<MetronomeClick> schedule);

daw::Status metronome_set_enabled_body(
    bool enabled, float bpm, std::uint32_t beats_per_bar,
    const std::optional<std::vector<daw::TempoPoint>>& tempo_map,
    const std::optional<std::vector<daw::TimeSignaturePoint>>& time_signature_map,
    std::optional<double> total_beats, AudioEngineState& state);

}  // namespace korvanel::runtime

#pragma once

// metronome_set_enabled {enabled, bpm, beatsPerBar, tempoMap?, timeSignatureMap?,
// totalBeats?}, synchronous -> null: switches the metronome of the running engine (state
// "state") and gives it one click per beat of the project up to totalBeats. Without a tempo
// map, or without a positive totalBeats, the schedule is empty. "engine state poisoned",
// "audio engine not started" or "audio command queue is full" when the command cannot go.

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/tempo_records.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::device_commands {

daw::Status metronome_set_enabled_command(
    bool enabled, float bpm, std::uint32_t beats_per_bar,
    std::optional<std::vector<daw::TempoPoint>> tempo_map,
    std::optional<std::vector<daw::TimeSignaturePoint>> time_signature_map,
    std::optional<double> total_beats, runtime::AudioEngineState& state);

inline constexpr auto kMetronomeSetEnabled = dispatch::sync_command(
    "metronome_set_enabled", &metronome_set_enabled_command, dispatch::arg<bool>("enabled"),
    dispatch::arg<float>("bpm"), dispatch::arg<std::uint32_t>("beatsPerBar"),
    dispatch::optional_arg<std::vector<daw::TempoPoint>>("tempoMap"),
    dispatch::optional_arg<std::vector<daw::TimeSignaturePoint>>("timeSignatureMap"),
    dispatch::optional_arg<double>("totalBeats"),
    dispatch::state<runtime::AudioEngineState>("state"));

}  // namespace korvanel::interface::device_commands

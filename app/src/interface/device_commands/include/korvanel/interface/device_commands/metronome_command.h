#pragma once

// metronome_set_enabled {enabled, bpm, beatsPerBar, tempoMap?, timeSignatureMap?,
// totalBeats?}, synchronous -> null: switches the metronome of the running engine (state
// "state") and gives it one click per beat of the project up to totalBeats. Without a tempo
// map, or without a positive totalBeats, the schedule is empty. "engine state poisoned",
// "audio engine not started" or "audio command queue is full" when the command cannot go.
// The body is the runtime's own.

#include <cstdint>
#include <optional>
#include <vector>

#include "korvanel/interface/dispatch/command.h"
#include "korvanel/project/tempo_records.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/metronome_command.h"

namespace korvanel::interface::device_commands {

inline constexpr auto kMetronomeSetEnabled = dispatch::sync_command(
    "metronome_set_enabled", &runtime::metronome_set_enabled_body, dispatch::arg<bool>("enabled"),
    dispatch::arg<float>("bpm"), dispatch::arg<std::uint32_t>("beatsPerBar"),
    dispatch::optional_arg<std::vector<daw::TempoPoint>>("tempoMap"),
    dispatch::optional_arg<std::vector<daw::TimeSignaturePoint>>("timeSignatureMap"),
    dispatch::optional_arg<double>("totalBeats"),
    dispatch::state<runtime::AudioEngineState>("state"));

}  // namespace korvanel::interface::device_commands

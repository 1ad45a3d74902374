#pragma once

// The compiled part of the engine's runtime playback state: a project turned into the tempo
// map, the note events at their samples, the raw MIDI of the output ports and the automation
// breakpoints, for one sample rate and one set of instrument nodes.

#include <cstdint>
#include <vector>

#include "daw/core/tempo_map.h"
#include "korvanel/playback/compile.h"
#include "korvanel/project/project.h"

namespace korvanel::runtime {

struct CompiledPlaybackSnapshot {
  daw::TempoMap tempo_map = daw::TempoMap::constant(120.0);
  std::vector<daw::scheduler::ScheduledEvent> scheduled_events;
  std::vector<daw::scheduler::RuntimeMidiEvent> runtime_midi_events;
  std::vector<daw::scheduler::AutomationBreakpoint> breakpoints;  // sorted, stably
  playback::InstrumentTable instrument_nodes;
  playback::AutomationTable automation;
  std::uint32_t sample_rate = 48000;
  std::uint32_t tempo_milli_bpm = 120000;  // round(max(bpm, 0) × 1000), saturated
};

// round(max(bpm, 0) × 1000), saturated to 32 bits; NaN gives 0.
std::uint32_t tempo_milli_bpm(double bpm) noexcept;

CompiledPlaybackSnapshot compile_project_for_runtime_state(
    const project::ProjectModel& project, std::uint32_t sample_rate,
    const playback::InstrumentTable& instrument_nodes);

}  // namespace korvanel::runtime

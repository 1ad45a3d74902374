#pragma once

// The compiled part of the engine's runtime playback state: a project turned into the tempo
// map, the note events at their samples, the raw MIDI of the output ports and the automation
// breakpoints, for one sample rate and one set of instrument nodes. The two event lists are
// shared between snapshots (shared_event_list.h), so copying a snapshot is cheap.

#include <cstdint>
#include <vector>

#include "daw/core/tempo_map.h"
#include "korvanel/playback/compile.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/shared_event_list.h"

namespace korvanel::runtime {

struct ScheduledEventOrder {
  bool operator()(const daw::scheduler::ScheduledEvent& a,
                  const daw::scheduler::ScheduledEvent& b) const {
    return daw::scheduler::scheduled_event_before(a, b);
  }
};
struct RuntimeMidiEventOrder {
  bool operator()(const daw::scheduler::RuntimeMidiEvent& a,
                  const daw::scheduler::RuntimeMidiEvent& b) const {
    return daw::scheduler::runtime_midi_event_before(a, b);
  }
};
using ScheduledEventList = SharedEventList<daw::scheduler::ScheduledEvent, ScheduledEventOrder>;
using RuntimeMidiEventList =
    SharedEventList<daw::scheduler::RuntimeMidiEvent, RuntimeMidiEventOrder>;

struct CompiledPlaybackSnapshot {
  daw::TempoMap tempo_map = daw::TempoMap::constant(120.0);
  ScheduledEventList scheduled_events;
  RuntimeMidiEventList runtime_midi_events;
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

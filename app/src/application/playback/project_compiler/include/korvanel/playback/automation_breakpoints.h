#pragma once

// Automation clips that drive mixer strips and plug-ins, compiled into breakpoints timed in
// samples for the automation player. Curves are sampled on a fixed grid (every 256 samples for
// mixer targets, 1024 for plug-ins) and an intermediate value is kept only when it moved far
// enough from the last one kept. "midiCc" clips are not handled here: they become controller
// events (note_events.h, midi_events.h). Nothing is reported: a clip that does not qualify
// yields nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/scheduler/automation_breakpoint.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/automation_clip.h"
#include "korvanel/project/project.h"

namespace korvanel::playback {

using daw::scheduler::AutomationBreakpoint;
using daw::scheduler::AutomationBreakpointTarget;
using daw::scheduler::AutomationTargetKind;

// The runtime id of an audio track's mixer node, from the track's id. Every caller passes the
// mixer's own rule (daw::audio_graph::track_input_node_id, the default).
using TrackNodeIdFn = std::uint64_t (*)(std::string_view track_id) noexcept;

// What a compile needs besides the project and the clip.
struct AutomationCompileContext {
  const daw::TempoMap& tempo_map;
  std::uint32_t sample_rate = 48000;
  const InstrumentTable& instruments;
  TrackNodeIdFn track_node_id;

  AutomationCompileContext(const daw::TempoMap& map, std::uint32_t rate,
                           const InstrumentTable& table);
  AutomationCompileContext(const daw::TempoMap& map, std::uint32_t rate,
                           const InstrumentTable& table, TrackNodeIdFn node_id_fn)
      : tempo_map(map), sample_rate(rate), instruments(table), track_node_id(node_id_fn) {}
};

// Automation clip id to its breakpoints (never empty). Ordered, so that the sorted whole is
// the same on every run even where breakpoints of different clips tie on every sort key.
using AutomationTable = std::map<std::string, std::vector<AutomationBreakpoint>, std::less<>>;

// The mixer node of a track: an audio track's input node, an instrument track's instrument
// (from the table); none for a MIDI track, an instrument track without an entry and an unknown
// id. The first track with the id is taken.
std::optional<std::uint64_t> find_track_by_id(std::span<const project::Track> tracks,
                                              std::string_view track_id,
                                              const InstrumentTable& instruments,
                                              TrackNodeIdFn track_node_id);

// The return slot a send target feeds: that of the first return bus whose id is the target's
// sendTargetBusId; none without the id or such a bus.
std::optional<std::uint8_t> resolve_return_index(std::span<const project::BusTrack> buses,
                                                 const project::AutomationTarget& target);

// Appends the clip's breakpoints, in emission order (unsorted), to `out`.
void compile_automation(const project::ProjectModel& project, const project::AutomationClip& clip,
                        const AutomationCompileContext& context,
                        std::vector<AutomationBreakpoint>& out);

// The breakpoints of the first automation clip with the id in the active arrangement; none
// when there is no such clip or it yields nothing.
std::optional<std::vector<AutomationBreakpoint>> compile_automation_for_playback(
    const project::ProjectModel& project, std::string_view clip_id,
    const AutomationCompileContext& context);

// Every automation clip of the active arrangement that yields breakpoints. A later clip with
// an id already in the table replaces the earlier one's list.
AutomationTable compile_automation_for_render(const project::ProjectModel& project,
                                              const AutomationCompileContext& context);

// All breakpoints of the table in the automation player's order (sample, kind, runtime id,
// slot, parameter); ties keep the table's order.
std::vector<AutomationBreakpoint> collect_sorted_breakpoints(const AutomationTable& table);

}  // namespace korvanel::playback

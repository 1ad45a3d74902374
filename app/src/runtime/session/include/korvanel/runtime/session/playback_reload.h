#pragma once

// Bringing the session's players in line with a runtime playback state: the instrument
// schedule, the external MIDI cursor and the automation player reloaded at a position, one
// clip's events swapped in while playing, and the delay compensation they are sent with.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daw/scheduler/delay_compensation_table.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/session/engine_thread_state.h"
#include "korvanel/runtime/session/runtime_playback_state.h"

namespace korvanel::runtime {

// The state's instrument nodes as the scheduler's instruments, by track id.
std::vector<daw::scheduler::InstrumentBinding> instrument_bindings_of(
    const playback::InstrumentTable& nodes);

// The scheduler takes the state's instruments and schedule, positioned at `position`
// (quarters).
void load_instrument_schedule(EngineThreadState& engine, const RuntimePlaybackState& state,
                              double position);

// The automation player loaded with the state's breakpoints, sorted with the plug-in
// latencies, at `position` (quarters).
void load_automation_at(EngineThreadState& engine, const RuntimePlaybackState& state,
                        double position);

// Cursor, instrument schedule and automation (sorted with the plug-in latencies) reloaded from
// the state at `position` (quarters).
void reload_playback_at(EngineThreadState& engine, const RuntimePlaybackState& state,
                        double position);

// One clip's events swapped in while playing: compiled for the track alone when `playable`
// (else none), replacing that clip's events in the scheduler or the cursor at the transport's
// position; then the runtime revision rises and the audio thread is told. Notes of the clip
// the external cursor leaves sounding get their note-offs queued for the MIDI output. Nothing
// happens without an installed state.
void apply_clip_change(EngineThreadState& engine, const project::Track& track,
                       std::span<const project::SharedRecord<project::MidiClip>> clips,
                       std::string_view clip_id, bool playable);

// The installed state built again at `sample_rate` from the current project and installed
// when newer; the scheduler and the automation player reloaded at the transport's position
// and, once an epoch has been sent, the audio thread told the current one. False without a
// project or when the build fails.
bool rebuild_runtime_at_sample_rate(EngineThreadState& engine, std::uint32_t sample_rate);

// The automation player's breakpoints sorted again with the plug-in latencies and loaded at
// the transport's position; rebuilt first when the installed state is of another rate. True
// when a state is in place afterwards.
bool reload_automation_player(EngineThreadState& engine, std::uint32_t sample_rate);

// New plug-in latencies; with `reload` (an audio runtime runs) the automation player follows.
void set_delay_compensation(EngineThreadState& engine, daw::scheduler::DelayCompensationTable table,
                            bool reload, std::uint32_t sample_rate);

}  // namespace korvanel::runtime

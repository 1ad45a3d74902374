#pragma once

// The project's automation for an offline render, and how each audio command made from a
// breakpoint acts on the render's own graph. The commands mean what they mean live; mute and
// plug-in bypass act too, so that a render sounds as playback does (an effect's bypass as a
// lane's does live: what the slot plays, not what delay compensation counts).

#include <cstdint>
#include <span>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/mixer/mixer.h"
#include "daw/scheduler/automation_breakpoint.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime::mixdown {

// Every automation clip of the active arrangement as breakpoints, sorted stably by sample;
// track nodes are addressed by their input node id.
std::vector<daw::scheduler::AutomationBreakpoint> compile_offline_automation(
    const project::ProjectModel& project, const daw::TempoMap& tempo_map,
    std::uint32_t sample_rate, const playback::InstrumentTable& instruments);

// Applies one command to the graph; kinds automation never makes are ignored. The command's
// contents are released by the caller.
void apply_offline_audio_command(daw::mixer::Mixer& mixer,
                                 std::span<const std::uint64_t> instrument_nodes,
                                 AudioCommand& command);

}  // namespace korvanel::runtime::mixdown

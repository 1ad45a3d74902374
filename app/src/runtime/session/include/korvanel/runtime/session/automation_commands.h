#pragma once

// Automation values as audio commands: one command per breakpoint, carrying the value and its
// frame offset inside the block. Mixer values for a track's own input node use the by-key
// forms, so that the change also reaches every node linked to that track.

#include <cstdint>
#include <string>

#include "daw/scheduler/automation_breakpoint.h"
#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

// Takes the breakpoint's track id text over (it becomes the key, or is dropped).
AudioCommand automation_point_to_audio_command(daw::scheduler::AutomationBreakpoint breakpoint,
                                               std::uint32_t frame_offset);

// An already converted volume (dB) or pan (-1..1) for the node.
AudioCommand automation_volume_command(std::string track_id, NodeId node, float db,
                                       std::uint32_t frame_offset);
AudioCommand automation_pan_command(std::string track_id, NodeId node, float pan,
                                    std::uint32_t frame_offset);

// A normalized value as a send's linear gain: along the fader's dB scale, within [0, 4].
float automation_value_to_send_level(float value);

}  // namespace korvanel::runtime

#pragma once

// Automation values as audio commands: one command per breakpoint, carrying the value and its
// frame offset inside the block. Mixer values for a track's own input node use the by-key
// forms, so that the change also reaches every node linked to that track.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "daw/scheduler/automation_breakpoint.h"
#include "daw/scheduler/automation_player.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/session/transport_requests.h"

namespace korvanel::runtime {

// Takes the breakpoint's track id text over (it becomes the key, or is dropped).
AudioCommand automation_point_to_audio_command(daw::scheduler::AutomationBreakpoint breakpoint,
                                               std::uint32_t frame_offset);

// An already converted volume (dB) or pan (-1..1) for the node.
AudioCommand automation_volume_command(std::string track_id, NodeId node, float db,
                                       std::uint32_t frame_offset);
AudioCommand automation_pan_command(std::string track_id, NodeId node, float pan,
                                    std::uint32_t frame_offset);

// One window's breakpoints as audio commands, one per target: the last value each target takes
// in the window, with its frame offset, in the order those values come. A burst for one target
// thus costs one ring slot and cannot crowd out a transport change. Appends to `out`.
void automation_window_commands(std::span<const daw::scheduler::AutomationPointEvent> window,
                                std::vector<AudioCommand>& out);

// The window's commands submitted to the running runtime under the engine state's lock (the
// turn sends its transport requests first). `counted_from` is where the window's frame offsets
// count from, as the samples played since the last jump (cmd::kFromNextBlock: the block that
// takes the commands). With `queue`, they keep their place behind what it holds
// (submit_in_turn_order); without, a command the ring refuses is dropped: the target's next
// value supersedes it. Returns how many were dropped, all of them without a runtime.
std::size_t send_automation_to_engine(std::span<const daw::scheduler::AutomationPointEvent> window,
                                      AudioEngineState& engine,
                                      std::uint64_t counted_from = cmd::kFromNextBlock,
                                      TransportRequestQueue* queue = nullptr);

// A normalized value as a send's linear gain: along the fader's dB scale, within [0, 4].
float automation_value_to_send_level(float value);

}  // namespace korvanel::runtime

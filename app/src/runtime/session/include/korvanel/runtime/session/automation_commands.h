#pragma once

// Automation values for the audio thread. Playback sends a turn's breakpoints as one command,
// each with its value and frame offset (AutomationTurn); a single breakpoint also converts to a
// command of its own (the offline render, mapped controllers). Mixer values for a track's own
// input node use the by-key forms, so that the change also reaches every node linked to that
// track.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "daw/scheduler/automation_breakpoint.h"
#include "daw/scheduler/automation_player.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/session/automation_outbox.h"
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

// A breakpoint as a change of a turn's automation list, `frame_offset` into the window.
cmd::AutomationChange automation_point_to_change(
    const daw::scheduler::AutomationBreakpoint& breakpoint, std::uint32_t frame_offset,
    AutomationOutbox& outbox);

// Whether two changes drive the same thing (kind, node or key, slot, parameter).
bool same_automation_target(const cmd::AutomationChange& a, const cmd::AutomationChange& b);

// A turn's automation, gathered into one audio command (cmd::QueueAutomation) whatever the
// project holds: every change on its own frame, in the order added. A list that would overflow
// first keeps each target's last change only, so that no target loses its value; only when every
// change left is a target of its own does a second list start.
class AutomationTurn {
 public:
  // `counted_from` as in cmd::QueueAutomation.
  AutomationTurn(AutomationOutbox& outbox, std::uint64_t counted_from);
  AutomationTurn(const AutomationTurn&) = delete;
  AutomationTurn& operator=(const AutomationTurn&) = delete;
  ~AutomationTurn();

  void add(cmd::AutomationChange change);
  bool empty() const;
  // The commands, the lists leaving with them (none when nothing was added).
  std::vector<AudioCommand> take_commands();

 private:
  AutomationOutbox& outbox_;
  std::uint64_t counted_from_;
  std::vector<AutomationOutbox::List> lists_;
};

// The turn's automation to the running runtime, in the turn's order behind what `queue` holds
// (submit_in_turn_order); without a queue directly, a list the ring refuses is dropped (the
// lanes' next values supersede it). Nothing without a runtime.
void send_automation_turn(AutomationTurn& turn, AudioEngineState& engine,
                          TransportRequestQueue* queue);

// A normalized value as a send's linear gain: along the fader's dB scale, within [0, 4].
float automation_value_to_send_level(float value);

}  // namespace korvanel::runtime

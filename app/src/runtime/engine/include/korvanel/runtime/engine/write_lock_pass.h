#pragma once

// The automation write pass: while the transport plays, the page may lock the automation
// targets the user is writing so playback leaves them alone. Each pass has its own epoch, and
// the lock set within it its own revision; the page builds every replacement on the numbers it
// last saw, and the engine refuses one built on anything older.

#include <cstdint>

#include "korvanel/interface/commands/automation_write_lock_records.h"
#include "korvanel/runtime/engine/live_input_state.h"

namespace korvanel::runtime {

// Ends the pass: a new epoch, revision 0, no targets, inactive. An inactive empty slot is left
// as it is, so the epoch only moves when there was something to end.
void end_write_pass(AutomationWriteLockSlot& slot);

// Starts a pass over the project of `runtime_revision`: a new epoch, revision 0, no targets.
void start_write_pass(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision);

// What a transport command does to the pass.
enum class WritePassEffect : std::uint8_t {
  Restart,  // end the pass and, when playing afterwards, start a new one
  End,      // pause, stop
  Keep,     // loop range
};

// The pass after a transport command; whatever the command, a transport that is not playing
// afterwards has no pass.
void update_write_pass(AutomationWriteLockSlot& slot, WritePassEffect effect, bool playing,
                       std::uint64_t runtime_revision);

// After a mirror patch: an active pass writes into the project the engine now plays.
void bind_write_pass(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision);

// The page's replacement, checked against the pass in this order: a pass runs, the epoch, the
// project revision, the lock revision. Applied: the targets are stored and the revision rises.
interface::commands::AutomationWriteLockReply replace_write_locks(
    AutomationWriteLockSlot& slot, interface::commands::AutomationWriteLockReplaceRequest request);

}  // namespace korvanel::runtime

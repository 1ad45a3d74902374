#pragma once

// Automation write locks: while the transport plays, the page may lock the automation targets
// the user is writing so playback leaves them alone. The transport arms and clears the slot,
// each time with a new epoch; the page replaces the whole lock set, built on the epoch, project
// revision and lock revision it last saw, and the engine refuses a set built on anything older.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/project/project.h"
#include "korvanel/protocol/automation_write_lock_records.h"
#include "korvanel/runtime/engine/engine_command.h"
#include "korvanel/runtime/engine/live_input_state.h"
#include "korvanel/runtime/session/engine_thread_state.h"
#include "korvanel/runtime/session/runtime_playback_state.h"

namespace korvanel::runtime {

// A new epoch, lock revision 0, no locks (the list keeps its room), inactive. An inactive
// empty slot is left as it is, so the epoch only moves when there was something to clear.
void clear_write_locks(AutomationWriteLockSlot& slot);

// A new epoch, lock revision 0, no locks, active, resolved against `runtime_revision`.
void arm_write_locks(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision);

// What a transport command does to the slot.
enum class WriteLockEffect : std::uint8_t {
  Rearm,  // play, seek, project installs: clear and, when playing afterwards, arm
  Clear,  // pause, stop
  Keep,   // loop range
};

// The slot after a transport command; whatever the command, a transport that is not playing
// afterwards holds no locks.
void apply_transport_to_write_locks(AutomationWriteLockSlot& slot, WriteLockEffect effect,
                                    bool playing, std::uint64_t runtime_revision);

// After a mirror patch: an armed slot takes the runtime revision the engine now plays.
void bind_write_locks_to_runtime(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision);

// The page's targets as locks, against the project the engine plays (none: only the plain
// mixer kinds resolve) and the installed state's plug-in slots (none: no plug-in resolves).
// More than 256 targets, or the first target that does not resolve, is the rejection. Equal
// locks are kept once.
daw::Expected<std::vector<AutomationWriteLock>,
              protocol::AutomationWriteLockRejectReason>
resolve_write_lock_targets(const project::Project* project, const PluginSlots* plugin_slots,
                           std::span<const project::AutomationTarget> targets);

// Stores `locks` when the slot is armed and the three numbers are the slot's own; the new lock
// revision is `expected_revision` + 1. Otherwise the slot is untouched and the reply says why,
// checked in this order: armed, epoch, project revision, lock revision.
protocol::AutomationWriteLockReply keyed_slot_replace(
    AutomationWriteLockSlot& slot, std::vector<AutomationWriteLock> locks, std::uint64_t epoch,
    std::uint64_t project_revision, std::uint64_t expected_revision);

// The whole replacement as the engine answers it: the slot's checks, then the targets'
// resolution, then the store. Every rejection carries the slot's numbers as they are.
protocol::AutomationWriteLockReply replace_write_locks(
    AutomationWriteLockSlot& slot, const project::Project* project, const PluginSlots* plugin_slots,
    const protocol::AutomationWriteLockReplaceRequest& request);

// The engine command: replaces against the project the engine plays and its installed plug-in
// slots, runs `before_reply` (what the new locks ask of the audio thread must be on its way
// before the page, answered, moves a locked control), answers at once and then releases the
// request. A caller that stopped waiting loses the answer, nothing else.
void answer_write_lock_replacement(
    std::unique_ptr<engine_command::AutomationWriteLockReplacement> replacement,
    const EngineThreadState& state, AutomationWriteLockSlot& slot,
    const std::function<void()>& before_reply = {});

}  // namespace korvanel::runtime

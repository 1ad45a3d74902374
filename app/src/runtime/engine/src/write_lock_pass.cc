/*
 * Resolves automation targets into write locks and keeps them in one slot whose lock set lasts
 * only while playback runs. The transport functions clear, arm or rebind the slot, and every clear
 * or arm moves its epoch forward. A replace request must name the slot's current epoch, project
 * revision and lock revision. It is checked before its targets are resolved and again before the
 * new lock set is stored, and every reply carries the slot's counters.
 * answer_write_lock_replacement runs this against the engine thread's current project and the
 * installed playback state's plugin slots.
 */
#include "korvanel/runtime/engine/write_lock_pass.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "daw/core/saturating.h"
#include "korvanel/playback/automation_breakpoints.h"
#include "korvanel/runtime/session/routing_queries.h"

namespace korvanel::runtime {

namespace c = protocol;
namespace kind = project::automation_kind;
using daw::scheduler::AutomationBreakpointTarget;
using daw::scheduler::AutomationTargetKind;
using Code = c::AutomationTargetResolveCode;

namespace {

// Gain, pan, mute and gain trim lock a mixer strip by track id alone, so they need neither a
// project nor plugin slots.
std::optional<AutomationTargetKind> mixer_kind(std::string_view name) {
  if (name == kind::kGain) return AutomationTargetKind::Gain;
  if (name == kind::kPan) return AutomationTargetKind::Pan;
  if (name == kind::kMute) return AutomationTargetKind::Mute;
  if (name == kind::kGainTrim) return AutomationTargetKind::GainTrim;
  return std::nullopt;
}

// Sends also need a return bus index, which resolve_target looks up in the project.
std::optional<AutomationTargetKind> send_kind(std::string_view name) {
  if (name == kind::kSend) return AutomationTargetKind::Send;
  if (name == kind::kSendTrim) return AutomationTargetKind::SendTrim;
  return std::nullopt;
}

// One target as its lock, or the code saying why it has none.
daw::Expected<AutomationWriteLock, Code> resolve_target(const project::Project* project,
                                                        const PluginSlots* plugin_slots,
                                                        const project::AutomationTarget& target) {
  // Mixer kinds are tried first, then sends, then the two plugin kinds; any other name gives
  // unknown_kind.
  if (auto mixer = mixer_kind(target.kind)) {
    return AutomationWriteLock::mixer(*mixer, target.track_id);
  }
  if (auto send = send_kind(target.kind)) {
    if (project == nullptr) return daw::Unexpected(Code::unresolved_return);
    const std::optional<std::uint8_t> slot =
        playback::resolve_return_index(project->model.return_buses, target);
    if (!slot) return daw::Unexpected(Code::unresolved_return);
    return AutomationWriteLock::mixer(*send, target.track_id, *slot);
  }
  const bool param = target.kind == kind::kPluginParam;
  if (!param && target.kind != kind::kPluginBypass) return daw::Unexpected(Code::unknown_kind);
  // Only a parameter lock needs a parameter id; a bypass lock is built with 0 in that place.
  if (param && !target.param_id) return daw::Unexpected(Code::missing_param_id);
  // The installed state's slots are those of the project it was built from, only on
  // instrument tracks that have an instrument node, and each names its track.
  if (project == nullptr || plugin_slots == nullptr) {
    return daw::Unexpected(Code::unresolved_plugin);
  }
  // Whether or not a slot is found, the result comes from find_plugin_slot over the installed
  // slots.
  const std::optional<PluginSlotAddress> slot = find_plugin_slot(*plugin_slots, target);
  if (!slot) return daw::Unexpected(Code::unresolved_plugin);
  return AutomationWriteLock::plugin(
      param ? AutomationTargetKind::PluginParam : AutomationTargetKind::PluginBypass, slot->node,
      slot->slot_kind, slot->slot_index, param ? *target.param_id : 0);
}

// The checks run in a fixed order and the first one that fails names the reason. For example, a
// request with a stale epoch against an inactive slot gets NotPlaying, not StaleEpoch.
std::optional<c::AutomationWriteLockRejectReason> slot_rejection(
    const AutomationWriteLockSlot& slot, std::uint64_t epoch, std::uint64_t project_revision,
    std::uint64_t expected_revision) {
  if (!slot.active) return c::write_lock_reject::NotPlaying{};
  if (epoch != slot.epoch) return c::write_lock_reject::StaleEpoch{};
  if (project_revision != slot.project_revision) return c::write_lock_reject::StaleProject{};
  if (expected_revision != slot.lock_revision) return c::write_lock_reject::RevisionConflict{};
  return std::nullopt;
}

// Sends back the slot's current epoch and revisions, so the sender can retry with values that
// match.
c::AutomationWriteLockReply rejected(const AutomationWriteLockSlot& slot,
                                     c::AutomationWriteLockRejectReason reason) {
  return c::write_lock_reply::Rejected{slot.epoch, slot.lock_revision, slot.project_revision,
                                       reason};
}

}  // namespace

void clear_write_locks(AutomationWriteLockSlot& slot) {
  // An inactive, empty slot is left alone, so repeated clears while stopped do not keep moving the
  // epoch.
  if (!slot.active && slot.locks.empty()) return;
  // Moving the epoch makes every request built against the old lock set fail as StaleEpoch; the
  // addition saturates instead of wrapping to an epoch already used.
  slot.epoch = daw::saturating_add<std::uint64_t>(slot.epoch, 1);
  slot.lock_revision = 0;
  slot.active = false;
  slot.locks.clear();
}

void arm_write_locks(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision) {
  // Unlike a clear, arming always moves the epoch. The lock revision starts again at 0, and the
  // slot is tied to the given runtime revision.
  slot.epoch = daw::saturating_add<std::uint64_t>(slot.epoch, 1);
  slot.lock_revision = 0;
  slot.project_revision = runtime_revision;
  slot.active = true;
  slot.locks.clear();
}

void apply_transport_to_write_locks(AutomationWriteLockSlot& slot, WriteLockEffect effect,
                                    bool playing, std::uint64_t runtime_revision) {
  // A Rearm from an active slot at epoch 5 clears to epoch 6 and, when playing, arms at epoch 7.
  switch (effect) {
    case WriteLockEffect::Rearm:
      clear_write_locks(slot);
      if (playing) arm_write_locks(slot, runtime_revision);
      break;
    case WriteLockEffect::Clear:
      clear_write_locks(slot);
      break;
    case WriteLockEffect::Keep:
      break;
  }
  // Whatever the effect, a stopped transport leaves the slot inactive and empty. After a Rearm
  // this second clear finds nothing left to do.
  if (!playing) clear_write_locks(slot);
}

void bind_write_locks_to_runtime(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision) {
  // Only the project revision changes: the epoch, the lock revision and the locks stay. After
  // this, requests carrying the older project revision fail as StaleProject.
  if (slot.active) slot.project_revision = runtime_revision;
}

daw::Expected<std::vector<AutomationWriteLock>, c::AutomationWriteLockRejectReason>
resolve_write_lock_targets(const project::Project* project, const PluginSlots* plugin_slots,
                           std::span<const project::AutomationTarget> targets) {
  // The size limit is checked before any target is resolved.
  if (targets.size() > c::kAutomationWriteLockTargetLimit) {
    return daw::Unexpected(
        c::AutomationWriteLockRejectReason(c::write_lock_reject::TooManyTargets{}));
  }
  std::vector<AutomationWriteLock> locks;
  locks.reserve(targets.size());
  for (std::size_t index = 0; index < targets.size(); ++index) {
    auto lock = resolve_target(project, plugin_slots, targets[index]);
    // Resolution stops at the first target that fails, and its position in the request is reported
    // with the code.
    if (!lock) {
      return daw::Unexpected(c::AutomationWriteLockRejectReason(
          c::write_lock_reject::UnresolvedTarget{index, lock.error()}));
    }
    // At most 256 entries: a linear look beats any index here.
    if (std::find(locks.begin(), locks.end(), *lock) == locks.end()) {
      locks.push_back(std::move(*lock));
    }
  }
  return locks;
}

c::AutomationWriteLockReply keyed_slot_replace(AutomationWriteLockSlot& slot,
                                               std::vector<AutomationWriteLock> locks,
                                               std::uint64_t epoch, std::uint64_t project_revision,
                                               std::uint64_t expected_revision) {
  // A rejection leaves the slot's locks and lock revision unchanged.
  if (auto reason = slot_rejection(slot, epoch, project_revision, expected_revision)) {
    return rejected(slot, *reason);
  }
  slot.locks = std::move(locks);
  // A request made at lock revision 3 that is applied leaves the slot at revision 4.
  slot.lock_revision = daw::saturating_add<std::uint64_t>(expected_revision, 1);
  return c::write_lock_reply::Applied{slot.epoch, slot.lock_revision};
}

c::AutomationWriteLockReply replace_write_locks(
    AutomationWriteLockSlot& slot, const project::Project* project, const PluginSlots* plugin_slots,
    const c::AutomationWriteLockReplaceRequest& request) {
  // The slot state is checked first, so a stale request is rejected for that reason even if its
  // targets would not resolve.
  if (auto reason = slot_rejection(slot, request.epoch, request.project_revision,
                                   request.expected_revision)) {
    return rejected(slot, *reason);
  }
  auto locks = resolve_write_lock_targets(project, plugin_slots, request.targets);
  // A target failure is reported together with the slot's unchanged counters.
  if (!locks) return rejected(slot, locks.error());
  return keyed_slot_replace(slot, std::move(*locks), request.epoch, request.project_revision,
                            request.expected_revision);
}

void answer_write_lock_replacement(
    std::unique_ptr<engine_command::AutomationWriteLockReplacement> replacement,
    const EngineThreadState& state, AutomationWriteLockSlot& slot,
    const std::function<void()>& before_reply) {
  // A null replacement gets no reply.
  if (!replacement) return;
  const std::optional<RuntimePlaybackState>& installed = state.installed;
  c::AutomationWriteLockReply answer =
      replace_write_locks(slot, state.current_project.get(),
                          installed ? &installed->plugin_slots : nullptr, replacement->request);
  // The hook runs after the slot has been updated or left as it was, and before the reply is sent;
  // the result of the send is discarded.
  if (before_reply) before_reply();
  (void)std::move(replacement->reply).send(std::move(answer));
}

}  // namespace korvanel::runtime

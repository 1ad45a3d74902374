#include "korvanel/runtime/engine/write_lock_pass.h"

#include <utility>

#include "daw/core/saturating.h"

namespace korvanel::runtime {

namespace c = interface::commands;

void end_write_pass(AutomationWriteLockSlot& slot) {
  if (!slot.active && slot.targets.empty()) return;
  slot.epoch = daw::saturating_add<std::uint64_t>(slot.epoch, 1);
  slot.revision = 0;
  slot.active = false;
  slot.targets.clear();
}

void start_write_pass(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision) {
  slot.epoch = daw::saturating_add<std::uint64_t>(slot.epoch, 1);
  slot.revision = 0;
  slot.project_revision = runtime_revision;
  slot.active = true;
  slot.targets.clear();
}

void update_write_pass(AutomationWriteLockSlot& slot, WritePassEffect effect, bool playing,
                       std::uint64_t runtime_revision) {
  switch (effect) {
    case WritePassEffect::Restart:
      end_write_pass(slot);
      if (playing) start_write_pass(slot, runtime_revision);
      break;
    case WritePassEffect::End:
      end_write_pass(slot);
      break;
    case WritePassEffect::Keep:
      break;
  }
  if (!playing) end_write_pass(slot);
}

void bind_write_pass(AutomationWriteLockSlot& slot, std::uint64_t runtime_revision) {
  if (slot.active) slot.project_revision = runtime_revision;
}

c::AutomationWriteLockReply replace_write_locks(AutomationWriteLockSlot& slot,
                                                c::AutomationWriteLockReplaceRequest request) {
  const auto rejected = [&](c::AutomationWriteLockRejectReason reason) {
    return c::AutomationWriteLockReply{
        c::write_lock_reply::Rejected{slot.epoch, slot.revision, slot.project_revision, reason}};
  };
  if (!slot.active) return rejected(c::write_lock_reject::NotPlaying{});
  if (request.epoch != slot.epoch) return rejected(c::write_lock_reject::StaleEpoch{});
  if (request.project_revision != slot.project_revision) {
    return rejected(c::write_lock_reject::StaleProject{});
  }
  if (request.expected_revision != slot.revision) {
    return rejected(c::write_lock_reject::RevisionConflict{});
  }
  slot.targets = std::move(request.targets);
  slot.revision = daw::saturating_add<std::uint64_t>(request.expected_revision, 1);
  return c::write_lock_reply::Applied{slot.epoch, slot.revision};
}

}  // namespace korvanel::runtime

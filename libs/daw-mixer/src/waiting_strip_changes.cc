#include "daw/mixer/waiting_strip_changes.h"

#include <algorithm>

namespace daw::mixer {
namespace {

std::size_t slot_of(std::uint64_t node, PendingParamKind kind, std::uint8_t bus,
                    std::size_t slots) noexcept {
  // Fibonacci hashing spreads small ids and hashed ids alike; the kind and bus ride along.
  const std::uint64_t mixed =
      node ^ (std::uint64_t{static_cast<std::uint8_t>(kind)} << 56) ^ (std::uint64_t{bus} << 48);
  return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> 40) & (slots - 1);
}

}  // namespace

WaitingStripChanges::WaitingStripChanges() {
  static_assert((kTargetSlots & (kTargetSlots - 1)) == 0);
  changes_.reserve(kRoom);
  arrivals_.reserve(kRoom);
  targets_.assign(kTargetSlots, TargetSlot{});
  targets_used_.reserve(kTargetSlots);
  superseded_.reserve(kCapacity);
}

bool WaitingStripChanges::queue(const PendingParamChange& change) noexcept {
  if (live_ >= kCapacity) return false;
  if (changes_.size() == kRoom) {
    // Out of room for ended entries: they go, and the table's positions are found again.
    if (indexed_) {
      build_targets(/*keep_last_only=*/false);
    } else {
      remove_where([](const PendingParamChange&) { return false; });
    }
  }
  if (next_arrival_ == kEnded) renumber();
  const Place place{change.frame_offset, next_arrival_++};
  // Automation arrives in frame order, so the change almost always goes at the back.
  std::size_t index = changes_.size();
  if (index != 0 && changes_.back().frame_offset > change.frame_offset) {
    const auto at = std::upper_bound(changes_.begin(), changes_.end(), change.frame_offset,
                                     [](std::uint32_t frame, const PendingParamChange& entry) {
                                       return frame < entry.frame_offset;
                                     });
    index = static_cast<std::size_t>(at - changes_.begin());
  }
  changes_.insert(changes_.begin() + static_cast<std::ptrdiff_t>(index), change);
  arrivals_.insert(arrivals_.begin() + static_cast<std::ptrdiff_t>(index), place.arrival);
  ++live_;
  if (indexed_) note_queued(change, place, index);
  return true;
}

void WaitingStripChanges::note_queued(const PendingParamChange& change, Place place,
                                      std::size_t index) noexcept {
  TargetSlot* slot = claim(target_of(change));
  if (slot == nullptr) {
    forget_targets();
    return;
  }
  if (slot->waiting++ == 0) {
    slot->last = place;
    slot->seen_at = static_cast<std::uint16_t>(index);
    return;
  }
  // Of the target's last change and this one, the earlier is superseded.
  const Place older = place < slot->last ? place : slot->last;
  if (slot->last < place) {
    slot->last = place;
    slot->seen_at = static_cast<std::uint16_t>(index);
  }
  if (superseded_.size() == superseded_.capacity()) {
    forget_targets();  // a list this long is stale mostly: the next pass builds both again
    return;
  }
  superseded_.push_back(older);
}

bool WaitingStripChanges::keep_last_per_target() noexcept {
  // Ending the listed changes one by one pays while they are few next to the store; past
  // that one pass over it is cheaper.
  if (indexed_ && superseded_.size() * 16 <= live_) {
    for (const Place place : superseded_) {
      const std::size_t index = locate(place, kNowhere);
      if (index == kNowhere || ended(index)) continue;  // ended since with its target's others
      --find(target_of(changes_[index]))->waiting;
      end_at(index);
    }
    superseded_.clear();
  } else {
    build_targets(/*keep_last_only=*/true);
  }
  return live_ < kCapacity;
}

bool WaitingStripChanges::end_target(PendingParamKind kind, std::uint64_t node,
                                     std::uint8_t target) noexcept {
  if (live_ == 0) return false;
  const Target wanted{node, kind, is_send_kind(kind) ? target : std::uint8_t{0}};
  if (!indexed_) {
    // A value for now now and then passes over the store; a run of them builds the table.
    if (passes_ < kPassesBeforeTable) {
      ++passes_;
      return remove_where([&](const PendingParamChange& change) {
               return target_of(change) == wanted;
             }) != 0;
    }
    build_targets(/*keep_last_only=*/false);
  }
  TargetSlot* slot = find(wanted);
  if (slot == nullptr || slot->waiting == 0) return false;
  const std::size_t last = slot->waiting == 1 ? locate(slot->last, slot->seen_at) : kNowhere;
  if (last != kNowhere) {
    end_at(last);
  } else {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (!ended(i) && target_of(changes_[i]) == wanted) end_at(i);
    }
  }
  slot->waiting = 0;
  return true;
}

void WaitingStripChanges::clear() noexcept {
  changes_.clear();
  arrivals_.clear();
  live_ = 0;
  ended_ = 0;
  forget_targets();
}

std::span<const PendingParamChange> WaitingStripChanges::settle() noexcept {
  if (ended_ != 0) remove_where([](const PendingParamChange&) { return false; });
  return changes_;
}

void WaitingStripChanges::end_at(std::size_t index) noexcept {
  arrivals_[index] |= kEnded;
  --live_;
  ++ended_;
}

std::size_t WaitingStripChanges::locate(Place place, std::size_t seen_at) const noexcept {
  if (seen_at < changes_.size() && place_of(seen_at) == place) return seen_at;
  std::size_t low = 0;
  std::size_t high = changes_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (place_of(mid) < place) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < changes_.size() && place_of(low) == place ? low : kNowhere;
}

WaitingStripChanges::TargetSlot* WaitingStripChanges::find(const Target& target) noexcept {
  if (recent_ != kNowhere && targets_[recent_].holds(target)) return &targets_[recent_];
  constexpr std::size_t kMask = kTargetSlots - 1;
  for (std::size_t slot = slot_of(target.node, target.kind, target.bus, kTargetSlots);;
       slot = (slot + 1) & kMask) {
    TargetSlot& entry = targets_[slot];
    if (!entry.used) return nullptr;
    if (entry.holds(target)) {
      recent_ = slot;
      return &entry;
    }
  }
}

WaitingStripChanges::TargetSlot* WaitingStripChanges::claim(const Target& target) noexcept {
  if (recent_ != kNowhere && targets_[recent_].holds(target)) return &targets_[recent_];
  constexpr std::size_t kMask = kTargetSlots - 1;
  std::size_t slot = slot_of(target.node, target.kind, target.bus, kTargetSlots);
  for (; targets_[slot].used; slot = (slot + 1) & kMask) {
    if (targets_[slot].holds(target)) break;
  }
  if (!targets_[slot].used) {
    if (targets_used_.size() >= kTargetsCrowded) return nullptr;
    targets_[slot] = TargetSlot{target.node, {}, target.kind, target.bus, 0, 0, true};
    targets_used_.push_back(static_cast<std::uint16_t>(slot));
  }
  recent_ = slot;
  return &targets_[slot];
}

void WaitingStripChanges::build_targets(bool keep_last_only) noexcept {
  for (const std::uint16_t used : targets_used_) targets_[used] = TargetSlot{};
  targets_used_.clear();
  recent_ = kNowhere;
  superseded_.clear();
  // From the back, so that the first change met of each target is its last.
  std::size_t kept = changes_.size();
  for (std::size_t i = changes_.size(); i-- > 0;) {
    if (ended(i)) continue;
    // At most kCapacity targets wait, fewer than a crowded table holds.
    TargetSlot& slot = *claim(target_of(changes_[i]));
    if (slot.waiting != 0) {
      if (keep_last_only) continue;
      superseded_.push_back(place_of(i));  // fewer than kCapacity: the list holds them all
    }
    --kept;
    if (slot.waiting++ == 0) {
      slot.last = place_of(i);
      slot.seen_at = static_cast<std::uint16_t>(kept);  // less what goes from the front below
    }
    changes_[kept] = changes_[i];
    arrivals_[kept] = arrivals_[i];
  }
  const auto gone = static_cast<std::ptrdiff_t>(kept);
  for (const std::uint16_t used : targets_used_) {
    targets_[used].seen_at = static_cast<std::uint16_t>(targets_[used].seen_at - kept);
  }
  changes_.erase(changes_.begin(), changes_.begin() + gone);
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + gone);
  live_ = changes_.size();
  ended_ = 0;
  indexed_ = true;
}

void WaitingStripChanges::forget_targets() noexcept {
  indexed_ = false;
  superseded_.clear();
  passes_ = 0;
  if (live_ == 0 && ended_ == 0) next_arrival_ = 0;
}

void WaitingStripChanges::truncate(std::size_t count) noexcept {
  changes_.resize(count);
  arrivals_.resize(count);
  live_ = count;
  ended_ = 0;
}

void WaitingStripChanges::renumber() noexcept {
  remove_where([](const PendingParamChange&) { return false; });
  for (std::size_t i = 0; i < arrivals_.size(); ++i) arrivals_[i] = static_cast<std::uint32_t>(i);
  next_arrival_ = static_cast<std::uint32_t>(arrivals_.size());
  forget_targets();
}

}  // namespace daw::mixer

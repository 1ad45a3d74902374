#pragma once

// The mixer's strip changes waiting for their frames: up to 4,096, in frame order, so that the
// block applies them in one pass. A busy callback meets the store full with thousands more
// changes to come, so each operation costs a bounded amount, not a pass over the store:
//
// - A change that leaves early (a newer value of its target replaces it, a value for now ends
//   it) is marked ended where it stands instead of moved out; the block, or a store out of
//   room for marks, lets the marked ones go in one pass.
// - Once a callback needs it (the store fills, or values for now keep looking for their
//   targets' waiting changes), a table by target says how many changes each target has
//   waiting and where its last one stands, and a list holds the changes a newer one of their
//   target superseded. Keeping each target's last change then ends just those; a store of
//   targets each waiting once knows it has nothing to drop; replacing a target's own finds it
//   by a search. The block moves every frame and forgets both; they are built again in one pass
//   when next needed.
//
// Nothing here allocates after construction.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/mixer/mixer_parts.h"

namespace daw::mixer {

class WaitingStripChanges {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // Reserves all the room the store ever uses.
  WaitingStripChanges();

  std::size_t size() const noexcept { return live_; }
  bool empty() const noexcept { return live_ == 0; }

  // Queues `change` after the changes of its frame and before later ones; false when full.
  bool queue(const PendingParamChange& change) noexcept;
  // A full store keeps each target's last waiting change only; whether that made room.
  bool keep_last_per_target() noexcept;
  // Ends the target's waiting changes (a send kind's target is its return bus; other kinds
  // ignore `target`); whether there were any.
  bool end_target(PendingParamKind kind, std::uint64_t node, std::uint8_t target) noexcept;
  void clear() noexcept;

  // The waiting changes in frame order, the ended ones let go first (the block reads them by
  // index through entries() until advance()).
  std::span<const PendingParamChange> settle() noexcept;
  std::span<const PendingParamChange> entries() const noexcept { return changes_; }
  // After a settled block of `frames`: each change due within it goes to `land(index, change)`,
  // the rest wait on, `frames` nearer.
  template <typename Land>
  void advance(std::uint32_t frames, Land&& land) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if ((arrivals_[i] & kEnded) != 0) continue;
      PendingParamChange change = changes_[i];
      if (change.frame_offset < frames) {
        land(i, change);
        continue;
      }
      change.frame_offset -= frames;
      changes_[kept] = change;
      arrivals_[kept] = arrivals_[i];
      ++kept;
    }
    truncate(kept);
    forget_targets();
  }

 private:
  // Where a change stands: frames in order, and within a frame its arrival. Unique.
  struct Place {
    std::uint32_t frame = 0;
    std::uint32_t arrival = 0;
    bool operator<(const Place& other) const noexcept {
      return frame != other.frame ? frame < other.frame : arrival < other.arrival;
    }
    bool operator==(const Place&) const = default;
  };
  // What a change sets: the node's kind, and for a send kind its return bus.
  struct Target {
    std::uint64_t node = 0;
    PendingParamKind kind = PendingParamKind::kVolume;
    std::uint8_t bus = 0;
    bool operator==(const Target&) const = default;
  };
  struct TargetSlot {
    std::uint64_t node = 0;
    Place last;  // its last waiting change
    PendingParamKind kind = PendingParamKind::kVolume;
    std::uint8_t bus = 0;
    std::uint16_t waiting = 0;  // how many of its changes wait
    std::uint16_t seen_at = 0;  // where that change stood when last seen: the search's first try
    bool used = false;

    bool holds(const Target& target) const noexcept {
      return node == target.node && kind == target.kind && bus == target.bus;
    }
  };
  static constexpr std::uint32_t kEnded = std::uint32_t{1} << 31;  // an arrival's mark
  static constexpr std::size_t kRoom = 2 * kCapacity;              // entries, ended ones too
  static constexpr std::size_t kTargetSlots = 2 * kCapacity;
  // Past this many targets the table is forgotten and built again from what waits.
  static constexpr std::size_t kTargetsCrowded = kTargetSlots * 3 / 4;
  // Passes a value for now makes over a store without the table before it builds one.
  static constexpr std::uint32_t kPassesBeforeTable = 8;
  static constexpr std::size_t kNowhere = SIZE_MAX;
  static_assert(kRoom <= UINT16_MAX, "an entry's index fits a slot's seen_at");

  static Target target_of(const PendingParamChange& change) noexcept {
    return {change.node, change.kind, is_send_kind(change.kind) ? change.target : std::uint8_t{0}};
  }
  Place place_of(std::size_t index) const noexcept {
    return {changes_[index].frame_offset, arrivals_[index] & ~kEnded};
  }
  bool ended(std::size_t index) const noexcept { return (arrivals_[index] & kEnded) != 0; }
  void end_at(std::size_t index) noexcept;
  // The index of the entry standing at `place` (tried first at `seen_at`), or kNowhere.
  std::size_t locate(Place place, std::size_t seen_at) const noexcept;
  static_assert(sizeof(TargetSlot) == 24);

  TargetSlot* find(const Target& target) noexcept;
  // The target's slot, taken for it when it has none; null when the table is crowded.
  TargetSlot* claim(const Target& target) noexcept;
  // Builds the table from the store, letting the ended entries go and, with
  // `keep_last_only`, every change that is not its target's last.
  void build_targets(bool keep_last_only) noexcept;
  void forget_targets() noexcept;
  // The table's account of a change just queued.
  void note_queued(const PendingParamChange& change, Place place, std::size_t index) noexcept;

  // Lets the ended entries go and those `removes` picks; how many waiting changes went.
  template <typename Removes>
  std::size_t remove_where(Removes&& removes) noexcept {
    std::size_t kept = 0;
    const std::size_t before = live_;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (ended(i) || removes(changes_[i])) continue;
      changes_[kept] = changes_[i];
      arrivals_[kept] = arrivals_[i];
      ++kept;
    }
    truncate(kept);
    return before - live_;
  }
  // Keeps the first `count` entries, none of them ended.
  void truncate(std::size_t count) noexcept;
  // Numbers the arrivals again from 0 in store order (the counter is running out).
  void renumber() noexcept;

  std::vector<PendingParamChange> changes_;  // in frame order, ended ones among them
  std::vector<std::uint32_t> arrivals_;      // each entry's arrival, kEnded set once ended
  std::size_t live_ = 0;
  std::size_t ended_ = 0;
  std::uint32_t next_arrival_ = 0;

  std::vector<TargetSlot> targets_;  // open addressing, while `indexed_`
  std::vector<std::uint16_t> targets_used_;
  std::size_t recent_ = kNowhere;   // the slot last found: a replacement looks for it twice
  bool indexed_ = false;
  std::vector<Place> superseded_;   // while `indexed_`; some may have ended since
  std::uint32_t passes_ = 0;        // passes for values for now since the table was forgotten
};

}  // namespace daw::mixer

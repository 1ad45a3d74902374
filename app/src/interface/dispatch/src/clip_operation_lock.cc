#include "korvanel/interface/dispatch/clip_operation_lock.h"

#include <set>
#include <utility>

namespace korvanel::interface::dispatch {

// Both counters start at 0; the tickets from `serving` to `next - 1` are outstanding.
struct ClipOperationLock::Entry {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
  // Starts handed over by tickets that are not served yet, by number.
  std::map<std::uint64_t, UniqueFunction<void()>> waiting;
  // Tickets released before they were served: skipped when their number comes up.
  std::set<std::uint64_t> released_early;
};

class ClipOperationLock::Ticket final : public ClipTurn {
 public:
  Ticket(ClipOperationLock& owner, std::string clip_id, std::shared_ptr<Entry> entry,
         std::uint64_t number)
      : owner_(owner), clip_id_(std::move(clip_id)), entry_(std::move(entry)), number_(number) {}

  void when_served(UniqueFunction<void()> start) override {
    {
      std::lock_guard lock(entry_->mutex);
      if (entry_->serving != number_) {
        entry_->waiting.emplace(number_, std::move(start));
        return;
      }
    }
    start();
  }

  ~Ticket() override {
    UniqueFunction<void()> next_start;
    bool idle = false;
    {
      std::lock_guard lock(entry_->mutex);
      if (entry_->serving != number_) {
        entry_->waiting.erase(number_);
        entry_->released_early.insert(number_);
        return;
      }
      ++entry_->serving;
      while (entry_->released_early.erase(entry_->serving) != 0)
        ++entry_->serving;
      if (auto waiting = entry_->waiting.find(entry_->serving); waiting != entry_->waiting.end()) {
        next_start = std::move(waiting->second);
        entry_->waiting.erase(waiting);
      }
      idle = entry_->serving == entry_->next;
    }
    if (idle) owner_.drop_if_idle(clip_id_, entry_);
    // The next job starts outside every lock of the sequencer.
    if (next_start) next_start();
  }

 private:
  ClipOperationLock& owner_;
  std::string clip_id_;
  std::shared_ptr<Entry> entry_;
  std::uint64_t number_;
};

std::unique_ptr<ClipTurn> ClipOperationLock::take_turn(std::string_view clip_id) {
  std::lock_guard map_lock(mutex_);
  auto at = entries_.find(clip_id);
  if (at == entries_.end()) at = entries_.emplace(std::string(clip_id), std::make_shared<Entry>()).first;
  std::shared_ptr<Entry> entry = at->second;
  // The number is drawn while the map is still locked: a finish that finds the entry idle
  // under the map's lock can never remove an entry a ticket is being drawn from.
  std::uint64_t number = 0;
  {
    std::lock_guard entry_lock(entry->mutex);
    number = entry->next++;
  }
  return std::make_unique<Ticket>(*this, std::string(clip_id), std::move(entry), number);
}

void ClipOperationLock::drop_if_idle(const std::string& clip_id,
                                     const std::shared_ptr<Entry>& entry) {
  std::lock_guard map_lock(mutex_);
  const auto at = entries_.find(clip_id);
  if (at == entries_.end() || at->second != entry) return;
  std::lock_guard entry_lock(entry->mutex);
  if (entry->serving == entry->next) entries_.erase(at);
}

std::size_t ClipOperationLock::clips() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool ClipOperationLock::holds(std::string_view clip_id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(clip_id);
}

ClipOperationLock& process_clip_operation_lock() {
  static ClipOperationLock lock;
  return lock;
}

}  // namespace korvanel::interface::dispatch

/*
 * Serves turns for each key in ticket order. take_turn gives each new Turn the next number of its
 * key's Counter. when_served runs a job at once or parks it until its number is served. A Turn's
 * destructor moves the counter on and starts the next parked job. Each Turn keeps a reference to
 * its FifoTurnLock, so the lock must outlive its turns.
 */
#include "fifo_turn_lock.h"

#include <utility>

namespace korvanel::testing {

using interface::dispatch::UniqueFunction;

class FifoTurnLock::Turn final : public interface::dispatch::ClipTurn {
 public:
  Turn(FifoTurnLock& owner, std::string key, std::shared_ptr<Counter> counter,
       std::uint64_t number)
      : owner_(owner), key_(std::move(key)), counter_(std::move(counter)), number_(number) {}

  void when_served(UniqueFunction<void()> start) override {
    {
      std::lock_guard lock(owner_.mutex_);
      if (counter_->serving != number_) {
        counter_->waiting.emplace(number_, std::move(start));
        return;
      }
    }
    // The job runs outside the mutex, so it can take or end turns itself without deadlocking.
    start();
  }

  // A turn released before it was served (its job never ran) is skipped when its number
  // comes up.
  ~Turn() override {
    UniqueFunction<void()> next;
    {
      std::lock_guard lock(owner_.mutex_);
      if (counter_->serving != number_) {
        counter_->released_early.insert(number_);
        counter_->waiting.erase(number_);
        return;
      }
      ++counter_->serving;
      // Skips each number whose turn ended before it was served, e.g. with turn 1 released early,
      // ending turn 0 moves serving from 1 to 2.
      while (counter_->released_early.erase(counter_->serving) != 0)
        ++counter_->serving;
      auto waiting = counter_->waiting.find(counter_->serving);
      if (waiting != counter_->waiting.end()) {
        next = std::move(waiting->second);
        counter_->waiting.erase(waiting);
      }
      // Once serving reaches next, no turn of this key is outstanding, so the key leaves the
      // table.
      if (counter_->serving == counter_->next) owner_.counters_.erase(key_);
    }
    if (next) next();
  }

 private:
  FifoTurnLock& owner_;
  std::string key_;
  std::shared_ptr<Counter> counter_;
  std::uint64_t number_;
};

std::unique_ptr<interface::dispatch::ClipTurn> FifoTurnLock::take_turn(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto at = counters_.find(key);
  if (at == counters_.end()) {
    at = counters_.emplace(std::string(key), std::make_shared<Counter>()).first;
  }
  return std::make_unique<Turn>(*this, std::string(key), at->second, at->second->next++);
}

std::size_t FifoTurnLock::keys() const {
  std::lock_guard lock(mutex_);
  return counters_.size();
}

}  // namespace korvanel::testing

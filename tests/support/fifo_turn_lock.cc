#include "fifo_turn_lock.h"

namespace korvanel::testing {

class FifoTurnLock::Turn final : public interface::dispatch::ClipTurn {
 public:
  Turn(FifoTurnLock& owner, std::string key, std::shared_ptr<Counter> counter,
       std::uint64_t number)
      : owner_(owner), key_(std::move(key)), counter_(std::move(counter)), number_(number) {}

  void wait() override {
    std::unique_lock lock(owner_.mutex_);
    counter_->changed.wait(lock, [this] { return counter_->serving == number_; });
  }

  // A turn released before it was served (its job never ran) is skipped when its number
  // comes up.
  ~Turn() override {
    std::lock_guard lock(owner_.mutex_);
    if (counter_->serving != number_) {
      counter_->released_early.insert(number_);
      return;
    }
    ++counter_->serving;
    while (counter_->released_early.erase(counter_->serving) != 0)
      ++counter_->serving;
    counter_->changed.notify_all();
    if (counter_->serving == counter_->next) owner_.counters_.erase(key_);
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

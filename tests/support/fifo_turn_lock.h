#pragma once

// A small per-key turn lock for tests of the clip jobs: turns of one key are served in the
// order in which they were taken, turns of different keys independently; a key leaves the
// table when its last outstanding turn ends.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "korvanel/interface/dispatch/completion_jobs.h"

namespace korvanel::testing {

class FifoTurnLock final : public interface::dispatch::ClipTurnLock {
 public:
  std::unique_ptr<interface::dispatch::ClipTurn> take_turn(std::string_view key) override;
  // Keys with turns outstanding.
  std::size_t keys() const;

 private:
  struct Counter {
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
    std::set<std::uint64_t> released_early;
    std::map<std::uint64_t, interface::dispatch::UniqueFunction<void()>> waiting;
  };
  class Turn;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Counter>, std::less<>> counters_;
};

}  // namespace korvanel::testing

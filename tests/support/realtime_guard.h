#pragma once

// Catches work that the audio thread must never do. While a RealtimeGuard lives, every
// operator new and delete and every pthread mutex lock made on its thread is counted, so a
// test can run an audio callback under the guard and expect zero of each.

#include <cstddef>

namespace korvanel::testing {

class RealtimeGuard {
 public:
  RealtimeGuard();
  ~RealtimeGuard();
  RealtimeGuard(const RealtimeGuard&) = delete;
  RealtimeGuard& operator=(const RealtimeGuard&) = delete;

  std::size_t allocations() const;
  std::size_t deallocations() const;
  std::size_t locks() const;
  // Allocations + deallocations + locks: zero means the guarded code was real-time safe.
  std::size_t violations() const { return allocations() + deallocations() + locks(); }

 private:
  std::size_t base_allocations_;
  std::size_t base_deallocations_;
  std::size_t base_locks_;
};

}  // namespace korvanel::testing

#pragma once

// Makes operator new fail on demand on the calling thread, to test what code does when memory
// runs out: while a FailAllocations lives, the allocation `skip` places ahead throws
// std::bad_alloc (and, with Failing::from_then_on, every one after it too).

#include <cstddef>

namespace korvanel::testing {

class FailAllocations {
 public:
  enum class Failing { once, from_then_on };

  explicit FailAllocations(std::size_t skip, Failing failing = Failing::once);
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

  // Allocations made to fail so far.
  std::size_t failures() const;
};

}  // namespace korvanel::testing

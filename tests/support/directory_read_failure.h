#pragma once

// Makes the reading of a folder fail part-way on the calling thread, as a disk or a network
// file system can: while a FailDirectoryReads lives, the call of readdir `skip` places ahead
// fails once with `error`; the calls before and after it read as usual. A folder iterator
// reads "." and ".." too, so with skip 3 the failure always lands after the first entry
// handed out, in the iterator's step to the next one.

#include <errno.h>

#include <cstddef>

namespace korvanel::testing {

class FailDirectoryReads {
 public:
  explicit FailDirectoryReads(std::size_t skip, int error = EIO);
  ~FailDirectoryReads();
  FailDirectoryReads(const FailDirectoryReads&) = delete;
  FailDirectoryReads& operator=(const FailDirectoryReads&) = delete;

  // Whether the failing call has been made.
  bool failed() const;
};

}  // namespace korvanel::testing

#pragma once

// Heap bytes in use, counted by the program's own operator new and delete (bench/heap_peak.cc
// linked in): the peak since the last reset measures what one operation holds at its worst,
// apart from whatever the process held before.

#include <cstddef>

namespace korvanel::bench {

// Starts a new peak at the bytes in use now.
void reset_heap_peak();
// The most bytes in use since the last reset, less those in use at the reset.
std::size_t heap_peak_bytes();
// The bytes in use now, less those in use at the last reset (0 when fewer).
std::size_t heap_kept_bytes();

}  // namespace korvanel::bench

/*
 * Replaces the global operator new and delete, so every block made through them is counted by its
 * usable size in three shared atomic counters: the bytes in use, the highest in-use figure seen,
 * and the in-use figure at the last reset. Peak and kept bytes are both reported relative to that
 * reset figure. Every form of new ends in allocate, and every form of delete ends in release.
 */
#include "heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace korvanel::bench {

namespace {

std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

// Adds the block's usable size, which can exceed the size asked for, then raises the peak with a
// compare-exchange loop. On a lost race `seen` is reloaded, and the loop stops once the stored
// peak is at least `now`.
void* counted(void* p) {
  if (p == nullptr) return nullptr;
  const std::size_t now = in_use.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                          malloc_usable_size(p);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

// Alignment 0, used by the plain forms, and any alignment up to max_align_t go to malloc, with 0
// bytes raised to 1. Wider alignments round the size up to a multiple of the alignment, as
// aligned_alloc requires: 100 bytes at 64 becomes 128.
void* allocate(std::size_t size, std::size_t alignment) {
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size == 0 ? 1 : size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  return counted(p);
}

// Subtracts the same usable size that was added at allocation, so each matched new and delete
// leaves in_use where it started.
void release(void* p) {
  if (p == nullptr) return;
  in_use.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

// The throwing forms may not return null, so a failed allocation becomes bad_alloc.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void reset_heap_peak() {
  const std::size_t now = in_use.load(std::memory_order_relaxed);
  base.store(now, std::memory_order_relaxed);
  peak.store(now, std::memory_order_relaxed);
}

// Right after a reset, peak equals base and this returns 0.
std::size_t heap_peak_bytes() {
  return peak.load(std::memory_order_relaxed) - base.load(std::memory_order_relaxed);
}

std::size_t heap_kept_bytes() {
  const std::size_t now = in_use.load(std::memory_order_relaxed);
  const std::size_t at_reset = base.load(std::memory_order_relaxed);
  // Clamped at 0, because freeing blocks made before the reset can bring in_use below the reset
  // figure.
  return now > at_reset ? now - at_reset : 0;
}

}  // namespace korvanel::bench

using korvanel::bench::allocate;
using korvanel::bench::allocate_or_throw;
using korvanel::bench::release;

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
// The nothrow forms return null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

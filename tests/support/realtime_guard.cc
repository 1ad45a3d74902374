#include "realtime_guard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace korvanel::testing {
namespace {

struct ThreadCounters {
  int depth = 0;  // guards alive on this thread
  std::size_t allocations = 0;
  std::size_t deallocations = 0;
  std::size_t locks = 0;
};

// Plain thread_local of a trivial type: reading it allocates nothing and runs no constructor.
thread_local ThreadCounters counters;

void note_allocation() {
  if (counters.depth > 0) ++counters.allocations;
}
void note_deallocation(void* pointer) {
  if (pointer != nullptr && counters.depth > 0) ++counters.deallocations;
}

void* checked_malloc(std::size_t size) {
  note_allocation();
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}

void* checked_aligned(std::size_t size, std::align_val_t alignment) {
  note_allocation();
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  if (void* pointer = std::aligned_alloc(align, rounded)) return pointer;
  throw std::bad_alloc();
}

using MutexLockFn = int (*)(pthread_mutex_t*);

// A plain atomic rather than a function-local static: the static's guard could itself lock a
// mutex and land back here.
std::atomic<MutexLockFn> resolved_mutex_lock{nullptr};

MutexLockFn real_mutex_lock() {
  MutexLockFn real = resolved_mutex_lock.load(std::memory_order_acquire);
  if (real == nullptr) {
    real = reinterpret_cast<MutexLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    resolved_mutex_lock.store(real, std::memory_order_release);
  }
  return real;
}

}  // namespace

RealtimeGuard::RealtimeGuard()
    : base_allocations_(counters.allocations),
      base_deallocations_(counters.deallocations),
      base_locks_(counters.locks) {
  ++counters.depth;
}

RealtimeGuard::~RealtimeGuard() {
  --counters.depth;
}

std::size_t RealtimeGuard::allocations() const {
  return counters.allocations - base_allocations_;
}
std::size_t RealtimeGuard::deallocations() const {
  return counters.deallocations - base_deallocations_;
}
std::size_t RealtimeGuard::locks() const {
  return counters.locks - base_locks_;
}

}  // namespace korvanel::testing

using korvanel::testing::checked_aligned;
using korvanel::testing::checked_malloc;
using korvanel::testing::note_deallocation;

void* operator new(std::size_t size) {
  return checked_malloc(size);
}
void* operator new[](std::size_t size) {
  return checked_malloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return checked_malloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return checked_malloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return checked_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return checked_aligned(size, alignment);
}

void operator delete(void* pointer) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  note_deallocation(pointer);
  std::free(pointer);
}

// Interposes the C library's mutex lock for the whole test executable: std::mutex, and
// every library that locks through pthreads, lands here first.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (korvanel::testing::counters.depth > 0) ++korvanel::testing::counters.locks;
  auto real = korvanel::testing::real_mutex_lock();
  if (real == nullptr) {
    std::fputs("realtime guard: pthread_mutex_lock not found\n", stderr);
    std::abort();
  }
  return real(mutex);
}

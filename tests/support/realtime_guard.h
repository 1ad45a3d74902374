#pragma once

// Catches work that the audio thread must never do. While a RealtimeGuard lives, every call of
// the kinds below made on its thread is counted by name, so a test can run an audio callback
// under the guard and expect zero violations (and print report() when there are some):
//   allocations    operator new, malloc, calloc, realloc, posix_memalign, aligned_alloc,
//                  memalign
//   deallocations  operator delete, free
//   exceptions     every thrown exception (its allocation)
//   locks          pthread mutex lock, try-lock and timed lock, rwlock read and write locks,
//                  spin locks (std::mutex, std::shared_mutex, std::timed_mutex)
//   waits          condition waits, semaphore waits (std::condition_variable, sem_t)
//   sleeps         sleep, usleep, nanosleep, clock_nanosleep (std::this_thread::sleep_for)
//   writes         write, pwrite, writev and the stdio output calls
// A call made inside another counted call (malloc inside a thrown exception) counts once, as
// the outer one.
//
// The test support also stops the program when work meant for other threads runs inside a
// daw::AudioThreadScope (daw::expect_off_audio_thread).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::testing {

// X(identifier, name in reports, kind)
#define KORVANEL_REALTIME_CALLS(X)                                         \
  X(operator_new, "operator new", allocation)                              \
  X(malloc, "malloc", allocation)                                          \
  X(calloc, "calloc", allocation)                                          \
  X(realloc, "realloc", allocation)                                        \
  X(posix_memalign, "posix_memalign", allocation)                          \
  X(aligned_alloc, "aligned_alloc", allocation)                            \
  X(memalign, "memalign", allocation)                                      \
  X(operator_delete, "operator delete", deallocation)                      \
  X(free, "free", deallocation)                                            \
  X(exception, "exception thrown", exception)                              \
  X(pthread_mutex_lock, "pthread_mutex_lock", lock)                        \
  X(pthread_mutex_trylock, "pthread_mutex_trylock", lock)                  \
  X(pthread_mutex_timedlock, "pthread_mutex_timedlock", lock)              \
  X(pthread_mutex_clocklock, "pthread_mutex_clocklock", lock)              \
  X(pthread_rwlock_rdlock, "pthread_rwlock_rdlock", lock)                  \
  X(pthread_rwlock_wrlock, "pthread_rwlock_wrlock", lock)                  \
  X(pthread_rwlock_tryrdlock, "pthread_rwlock_tryrdlock", lock)            \
  X(pthread_rwlock_trywrlock, "pthread_rwlock_trywrlock", lock)            \
  X(pthread_rwlock_timedrdlock, "pthread_rwlock_timedrdlock", lock)        \
  X(pthread_rwlock_timedwrlock, "pthread_rwlock_timedwrlock", lock)        \
  X(pthread_rwlock_clockrdlock, "pthread_rwlock_clockrdlock", lock)        \
  X(pthread_rwlock_clockwrlock, "pthread_rwlock_clockwrlock", lock)        \
  X(pthread_spin_lock, "pthread_spin_lock", lock)                          \
  X(pthread_cond_wait, "pthread_cond_wait", wait)                          \
  X(pthread_cond_timedwait, "pthread_cond_timedwait", wait)                \
  X(pthread_cond_clockwait, "pthread_cond_clockwait", wait)                \
  X(sem_wait, "sem_wait", wait)                                            \
  X(sem_trywait, "sem_trywait", wait)                                      \
  X(sem_timedwait, "sem_timedwait", wait)                                  \
  X(sem_clockwait, "sem_clockwait", wait)                                  \
  X(sleep, "sleep", sleep)                                                 \
  X(usleep, "usleep", sleep)                                               \
  X(nanosleep, "nanosleep", sleep)                                         \
  X(clock_nanosleep, "clock_nanosleep", sleep)                             \
  X(write, "write", write)                                                 \
  X(pwrite, "pwrite", write)                                               \
  X(writev, "writev", write)                                               \
  X(fwrite, "fwrite", write)                                               \
  X(fputs, "fputs", write)                                                 \
  X(fputc, "fputc", write)                                                 \
  X(puts, "puts", write)                                                   \
  X(printf, "printf", write)                                               \
  X(fprintf, "fprintf", write)                                             \
  X(vfprintf, "vfprintf", write)                                           \
  X(fflush, "fflush", write)

enum class RealtimeCall : std::uint8_t {
#define KORVANEL_REALTIME_CALL_ENUM(id, name, kind) id,
  KORVANEL_REALTIME_CALLS(KORVANEL_REALTIME_CALL_ENUM)
#undef KORVANEL_REALTIME_CALL_ENUM
};
inline constexpr std::size_t kRealtimeCallCount = 0
#define KORVANEL_REALTIME_CALL_COUNT(id, name, kind) +1
    KORVANEL_REALTIME_CALLS(KORVANEL_REALTIME_CALL_COUNT)
#undef KORVANEL_REALTIME_CALL_COUNT
    ;

enum class RealtimeKind : std::uint8_t {
  allocation,
  deallocation,
  exception,
  lock,
  wait,
  sleep,
  write
};

std::string_view realtime_call_name(RealtimeCall call);
RealtimeKind realtime_call_kind(RealtimeCall call);
// False under a sanitizer, which owns malloc, free and the rest of the C allocation functions:
// the guard then sees operator new and delete only.
bool realtime_guard_sees_c_allocation();

class RealtimeGuard {
 public:
  RealtimeGuard();
  ~RealtimeGuard();
  RealtimeGuard(const RealtimeGuard&) = delete;
  RealtimeGuard& operator=(const RealtimeGuard&) = delete;

  std::size_t allocations() const { return of_kind(RealtimeKind::allocation); }
  std::size_t deallocations() const { return of_kind(RealtimeKind::deallocation); }
  std::size_t exceptions() const { return of_kind(RealtimeKind::exception); }
  std::size_t locks() const { return of_kind(RealtimeKind::lock); }
  std::size_t waits() const { return of_kind(RealtimeKind::wait); }
  std::size_t sleeps() const { return of_kind(RealtimeKind::sleep); }
  std::size_t writes() const { return of_kind(RealtimeKind::write); }
  std::size_t calls(RealtimeCall call) const;
  std::size_t of_kind(RealtimeKind kind) const;
  // Every counted call: zero means the guarded code was real-time safe.
  std::size_t violations() const;
  // "malloc 2, pthread_mutex_lock 1", the calls seen so far by name; empty when none. Builds a
  // string, so it is called after the guarded code (it would count itself inside it).
  std::string report() const;

 private:
  std::size_t base_[kRealtimeCallCount];
};

}  // namespace korvanel::testing

/*
 * Tests RealtimeGuard, which counts, per call name and per kind, the calls made on its own thread
 * while it exists: allocations, frees, locks, waits, sleeps, writes and exceptions. It also tests
 * the thread-role helpers around AudioThreadScope. Each test does its counted work between the
 * guard's construction and the reads of its counters, and prepares anything that must not count
 * before the guard. Nested guards each see what happens in their own lifetime, and other threads'
 * calls are not counted. Where the guard cannot see C allocation functions, those cases are run
 * but not checked.
 */
#include "realtime_guard.h"
#include "sanitizer_build.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/thread_role.h"

using korvanel::testing::RealtimeCall;
using korvanel::testing::RealtimeGuard;
using korvanel::testing::RealtimeKind;

// Keeps the compiler from dropping a call whose result is unused, or a new and its delete
// (Clang elides such pairs when nothing else sees the memory).
template <typename T>
T* kept(T* pointer) {
  // An empty asm that takes the pointer and clobbers memory makes the compiler treat the pointer
  // as used and the memory as touched, so the allocation stays.
  asm volatile("" : : "g"(pointer) : "memory");
  return pointer;
}

TEST(RealtimeGuard, CountsAllocationsAndFreesOnItsThread) {
  RealtimeGuard guard;
  {
    std::vector<int> values(16);
    kept(values.data())[3] = 1;
  }
  auto shared = std::make_shared<int>(5);
  kept(shared.get());
  shared.reset();
  // The vector's buffer and the make_shared block are the two allocations; each is freed once.
  EXPECT_EQ(guard.allocations(), 2u);
  EXPECT_EQ(guard.deallocations(), 2u);
  // violations sums all kinds: 2 allocations + 2 frees.
  EXPECT_EQ(guard.violations(), 4u);
}

TEST(RealtimeGuard, CountsMutexLocks) {
  std::mutex mutex;
  RealtimeGuard guard;
  { std::lock_guard lock(mutex); }
  { std::unique_lock lock(mutex); }
  EXPECT_EQ(guard.locks(), 2u);
  // Locking allocates nothing.
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST(RealtimeGuard, SeesNothingFromRealtimeSafeCode) {
  std::vector<float> buffer(256, 0.5f);
  RealtimeGuard guard;
  float sum = 0.0f;
  for (float& sample : buffer) {
    sample *= 0.5f;
    sum += sample;
  }
  // resize(128) stays within the 256-element capacity, so it needs no allocation.
  buffer.clear();  // keeps its storage
  buffer.resize(128);
  // 256 × 0.25 is exactly 64 in float.
  EXPECT_EQ(sum, 64.0f);
  EXPECT_EQ(guard.violations(), 0u);
}

TEST(RealtimeGuard, IgnoresOtherThreads) {
  RealtimeGuard guard;
  const std::size_t before = guard.calls(RealtimeCall::operator_new);
  std::size_t seen_on_worker = 0;
  // Creating the thread allocates on this thread; what the worker does must not count here.
  std::thread worker([&] {
    std::vector<int> values(1000);
    std::mutex mutex;
    std::lock_guard lock(mutex);
    seen_on_worker = values.size();
  });
  worker.join();
  // The C library's own memory for the new thread may count here too; the worker's vector
  // must not.
  const std::size_t from_thread_start = guard.calls(RealtimeCall::operator_new) - before;
  EXPECT_EQ(seen_on_worker, 1000u);
  EXPECT_LE(from_thread_start, 1u);
}

TEST(RealtimeGuard, NestedGuardsCountIndependently) {
  RealtimeGuard outer;
  auto first = std::make_unique<int>(1);
  kept(first.get());
  {
    RealtimeGuard inner;
    auto second = std::make_unique<int>(2);
    kept(second.get());
    EXPECT_EQ(inner.allocations(), 1u);
  }
  // The outer guard counts its own allocation and the one made while the inner guard lived.
  EXPECT_EQ(outer.allocations(), 2u);
}

// One kind of realtime-unsafe call, with the call name and kind the guard must report for it.
struct GuardCase {
  const char* name;
  std::function<void()> work;  // built before the guard; runs under it
  RealtimeCall call;           // the call it must be reported as
  RealtimeKind kind;
};

TEST(RealtimeGuard, SeesEveryKindByName) {
  // Static so the capture-free case lambdas can use these objects directly.
  static std::mutex mutex;
  static std::shared_mutex shared_mutex;
  static std::condition_variable condition;
  static sem_t semaphore;
  // An initial count of 4 keeps sem_wait and sem_trywait from blocking.
  ASSERT_EQ(sem_init(&semaphore, 0, 4), 0);
  static pthread_spinlock_t spin;
  ASSERT_EQ(pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE), 0);
  // Opened afresh by every run, as the end of the test closes them: a repeated run in the
  // same process must not write through a closed stream.
  static int null_fd;
  null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  static FILE* null_file;
  null_file = std::fopen("/dev/null", "w");
  ASSERT_NE(null_file, nullptr);
  // Handed to free() and realloc() under the guard; the run before freed what it held.
  static void* held;
  held = nullptr;
  static char text[] = "text";

  using K = RealtimeKind;
  using C = RealtimeCall;
  const GuardCase cases[] = {
      {"new", [] { delete kept(new int(1)); }, C::operator_new, K::allocation},
      {"delete",
       [] {
         // The loop sets held to a fresh int just before this case, outside the guard.
         delete kept(static_cast<int*>(held));
         held = nullptr;
       },
       C::operator_delete,
       K::deallocation},
      {"malloc", [] { held = kept(std::malloc(16)); }, C::malloc, K::allocation},
      {"calloc", [] { held = kept(std::calloc(4, 4)); }, C::calloc, K::allocation},
      {"realloc", [] { held = kept(std::realloc(held, 64)); }, C::realloc, K::allocation},
      {"posix_memalign", [] { (void)posix_memalign(&held, 64, 64); }, C::posix_memalign,
       K::allocation},
      {"aligned_alloc", [] { held = kept(std::aligned_alloc(64, 64)); }, C::aligned_alloc,
       K::allocation},
      {"free", [] { std::free(held); }, C::free, K::deallocation},
      {"throw",
       [] {
         try {
           throw std::runtime_error("x");
         } catch (const std::exception&) {
         }
       },
       C::exception, K::exception},
      {"mutex lock", [] { std::lock_guard lock(mutex); }, C::pthread_mutex_lock, K::lock},
      {"mutex try_lock", [] { if (mutex.try_lock()) mutex.unlock(); }, C::pthread_mutex_trylock,
       K::lock},
      {"shared lock", [] { std::shared_lock lock(shared_mutex); }, C::pthread_rwlock_rdlock,
       K::lock},
      {"unique lock of a shared mutex", [] { std::unique_lock lock(shared_mutex); },
       C::pthread_rwlock_wrlock, K::lock},
      {"spin lock", [] { pthread_spin_lock(&spin); pthread_spin_unlock(&spin); },
       C::pthread_spin_lock, K::lock},
      {"condition wait",
       [] {
         // Adopting takes over the mutex the loop locked before the guard. The wait unlocks and
         // relocks it, and release leaves it locked, so the loop's unlock after the guard balances
         // the count.
         std::unique_lock lock(mutex, std::adopt_lock);
         condition.wait_for(lock, std::chrono::microseconds(1));
         lock.release();
       },
       C::pthread_cond_clockwait, K::wait},
      {"semaphore wait", [] { sem_wait(&semaphore); }, C::sem_wait, K::wait},
      {"semaphore try wait", [] { sem_trywait(&semaphore); }, C::sem_trywait, K::wait},
      {"usleep", [] { usleep(1); }, C::usleep, K::sleep},
      {"sleep_for", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); },
       C::nanosleep, K::sleep},
      {"write", [] { (void)!::write(null_fd, "x", 1); }, C::write, K::write},
      {"fprintf", [] { std::fprintf(null_file, "%d\n", 5); }, C::fprintf, K::write},
      {"fwrite", [] { std::fwrite("xy", 1, 2, null_file); }, C::fwrite, K::write},
      // A text the compiler cannot see, or it turns the call into fwrite.
      {"fputs", [] { std::fputs(kept(text), null_file); }, C::fputs, K::write},
  };
  for (const GuardCase& c : cases) {
    // The condition wait needs the mutex held, adopted by the case.
    const bool needs_lock = c.call == C::pthread_cond_clockwait;
    if (needs_lock) mutex.lock();
    // The delete case needs an object to delete, made outside the guard.
    if (c.call == C::operator_delete) held = new int(2);
    // A case that allocates afresh replaces what the case before left in `held`.
    const bool c_allocation = c.call == C::malloc || c.call == C::calloc || c.call == C::realloc ||
                              c.call == C::posix_memalign || c.call == C::aligned_alloc ||
                              c.call == C::free;
    // Cases run in array order: realloc grows the block calloc left, and free frees the
    // aligned_alloc block. The other C allocations first free held outside the guard so nothing
    // leaks.
    if (c_allocation && c.call != C::realloc && c.call != C::free) {
      std::free(held);
      held = nullptr;
    }
    std::size_t seen = 0;
    std::size_t of_kind = 0;
    std::size_t total = 0;
    {
      RealtimeGuard guard;
      c.work();
      seen = guard.calls(c.call);
      of_kind = guard.of_kind(c.kind);
      total = guard.violations();
    }
    if (needs_lock) mutex.unlock();
    // Without C allocation interception these cases still run, keeping held consistent, but are
    // not checked.
    if (c_allocation && !korvanel::testing::realtime_guard_sees_c_allocation()) continue;
    // Exactly one call under the expected name; the kind and total may be higher, since one
    // operation can make several counted calls.
    EXPECT_EQ(seen, 1u) << c.name;
    EXPECT_GE(of_kind, 1u) << c.name;
    EXPECT_GE(total, 1u) << c.name;
  }
  // Closed at the end, so a repeated run reopens fresh streams.
  std::fclose(null_file);
  ::close(null_fd);
  sem_destroy(&semaphore);
  pthread_spin_destroy(&spin);
}

TEST(RealtimeGuard, SeesATimedMutexLock) {
  if constexpr (korvanel::testing::kThreadSanitizerBuild) {
    GTEST_SKIP() << "GCC 12's ThreadSanitizer does not intercept pthread_mutex_clocklock, so it "
                    "sees the timed mutex's unlock without its lock and stops the program";
  }
  std::timed_mutex timed_mutex;
  std::size_t seen = 0;
  std::size_t locks = 0;
  {
    RealtimeGuard guard;
    // try_lock_for on a std::timed_mutex is expected to reach pthread_mutex_clocklock.
    if (timed_mutex.try_lock_for(std::chrono::milliseconds(1))) timed_mutex.unlock();
    seen = guard.calls(RealtimeCall::pthread_mutex_clocklock);
    locks = guard.of_kind(RealtimeKind::lock);
  }
  EXPECT_EQ(seen, 1u);
  EXPECT_GE(locks, 1u);
}

TEST(RealtimeGuard, ReportsCallsByName) {
  // Under a sanitizer the guard sees the C++ allocation functions only.
  const bool c_allocation = korvanel::testing::realtime_guard_sees_c_allocation();
  std::mutex mutex;
  RealtimeGuard guard;
  // Either branch makes one allocation and its free, so the counts match; only the names in the
  // report differ.
  if (c_allocation) {
    std::free(kept(std::malloc(8)));
  } else {
    delete kept(new int(1));
  }
  { std::lock_guard lock(mutex); }
  const std::size_t allocations = guard.allocations();
  const std::size_t deallocations = guard.deallocations();
  const std::size_t locks = guard.locks();
  const std::size_t violations = guard.violations();
  // The report is expected to list each call seen, by name with its count, comma-separated.
  EXPECT_EQ(guard.report(), c_allocation
                                ? "malloc 1, free 1, pthread_mutex_lock 1"
                                : "operator new 1, operator delete 1, pthread_mutex_lock 1");
  EXPECT_EQ(allocations, 1u);
  EXPECT_EQ(deallocations, 1u);
  EXPECT_EQ(locks, 1u);
  EXPECT_EQ(violations, 3u);
}

TEST(RealtimeGuard, CountsAThrowOnceNotAlsoItsAllocation) {
  RealtimeGuard guard;
  try {
    throw std::runtime_error("x");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(guard.exceptions(), 1u);
  // The thrown exception is reported once as an exception, with no separate malloc count for its
  // storage.
  EXPECT_EQ(guard.calls(RealtimeCall::malloc), 0u);
}

TEST(AudioThreadScope, SetsTheRoleAndFlushesDenormals) {
  // Test threads start with the worker role.
  ASSERT_EQ(daw::current_thread_role(), daw::ThreadRole::worker);
  const bool flushed_before = daw::denormals_flushed();
  {
    daw::AudioThreadScope scope;
    EXPECT_TRUE(daw::on_audio_thread());
    EXPECT_TRUE(daw::denormals_flushed());
    // volatile keeps the multiply at run time. 1e-38 × 1e-3 is about 1e-41, below the smallest
    // normal float, about 1.18e-38.
    volatile float tiny = 1e-38f;
    volatile float scaled = tiny * 1e-3f;  // a denormal result, flushed to zero
    EXPECT_EQ(scaled, 0.0f);
    // The role belongs to the thread that made the scope; a new thread still starts as a worker.
    std::thread other([] { EXPECT_EQ(daw::current_thread_role(), daw::ThreadRole::worker); });
    other.join();
  }
  EXPECT_EQ(daw::current_thread_role(), daw::ThreadRole::worker);
  // The scope restores the earlier flush setting rather than turning flushing off.
  EXPECT_EQ(daw::denormals_flushed(), flushed_before);
}

TEST(AudioThreadScopeDeathTest, WorkMeantForOtherThreadsStopsTests) {
  daw::expect_off_audio_thread("read audio file");  // off the audio thread: nothing happens
  daw::set_thread_role(daw::ThreadRole::engine);
  // The engine role is not the audio thread, so this also passes.
  daw::expect_off_audio_thread("read audio file");
  // Back to worker so the scope below starts from the usual role.
  daw::set_thread_role(daw::ThreadRole::worker);
  // On the audio thread the check stops the program with a message naming the work.
  EXPECT_DEATH(
      {
        daw::AudioThreadScope scope;
        daw::expect_off_audio_thread("read audio file");
      },
      "on the audio thread: read audio file");
}

#include "realtime_guard.h"

#include "allocation_failure.h"
#include "directory_read_failure.h"
#include "sanitizer_build.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "daw/core/thread_role.h"

// Under a sanitizer the sanitizer owns the C allocation functions; the guard then counts the
// C++ ones only.
#define KORVANEL_HOOK_C_ALLOCATION (!KORVANEL_SANITIZER_BUILD)

#if KORVANEL_THREAD_SANITIZER_BUILD
#include <link.h>

#include "tsan_suppressions.h"

#include <cstdint>
#include <cstring>
#endif

// The C library's own allocator, under names that no hook below replaces.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace korvanel::testing {
namespace {

constexpr RealtimeKind kKinds[] = {
#define KORVANEL_REALTIME_CALL_KIND(id, name, kind) RealtimeKind::kind,
    KORVANEL_REALTIME_CALLS(KORVANEL_REALTIME_CALL_KIND)
#undef KORVANEL_REALTIME_CALL_KIND
};
constexpr std::string_view kNames[] = {
#define KORVANEL_REALTIME_CALL_NAME(id, name, kind) name,
    KORVANEL_REALTIME_CALLS(KORVANEL_REALTIME_CALL_NAME)
#undef KORVANEL_REALTIME_CALL_NAME
};

struct ThreadCounters {
  int depth = 0;    // guards alive on this thread
  int in_hook = 0;  // hooks running on this thread: calls they make count as theirs
  std::size_t counts[kRealtimeCallCount] = {};
};

// Plain thread_local of a trivial type: reading it allocates nothing and runs no constructor.
thread_local ThreadCounters counters;

struct FailurePlan {
  bool armed = false;
  bool from_then_on = false;
  std::size_t skip = 0;
  std::size_t failures = 0;
};
thread_local FailurePlan failure_plan;

// Throws when the plan says this allocation fails.
void follow_failure_plan() {
  FailurePlan& plan = failure_plan;
  if (!plan.armed) return;
  if (plan.skip > 0) {
    --plan.skip;
    return;
  }
  ++plan.failures;
  if (!plan.from_then_on) plan.armed = false;
  throw std::bad_alloc();
}

struct DirectoryReadPlan {
  bool armed = false;
  std::size_t skip = 0;
  int error = 0;
  bool failed = false;
};
thread_local DirectoryReadPlan directory_read_plan;

// Counts the call when a guard is alive and no other hook is under way on this thread.
class Hook {
 public:
  explicit Hook(RealtimeCall call) noexcept {
    if (counters.in_hook == 0 && counters.depth > 0) ++counters.counts[static_cast<int>(call)];
    ++counters.in_hook;
  }
  ~Hook() { --counters.in_hook; }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
};

[[noreturn]] void missing(const char* name) {
  // No stdio here: its calls are hooked too.
  const char prefix[] = "realtime guard: not found: ";
  [[maybe_unused]] auto a = ::syscall(SYS_write, 2, prefix, sizeof prefix - 1);
  std::size_t length = 0;
  while (name[length] != '\0') ++length;
  [[maybe_unused]] auto b = ::syscall(SYS_write, 2, name, length);
  [[maybe_unused]] auto c = ::syscall(SYS_write, 2, "\n", 1);
  std::abort();
}

// The next definition of `name` after this executable's, looked up once. A plain atomic
// rather than a function-local static: the static's guard could itself lock a mutex and land
// back in a hook.
template <typename Function>
Function next_definition(std::atomic<void*>& slot, const char* name) {
  void* found = slot.load(std::memory_order_acquire);
  if (found == nullptr) {
    found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) missing(name);
    slot.store(found, std::memory_order_release);
  }
  return reinterpret_cast<Function>(found);
}

#if KORVANEL_THREAD_SANITIZER_BUILD
// The sanitizer sets aside the calls into the C library made by the libraries that
// scripts/sanitizers/tsan.supp names with called_from_lib (GLib and the GObject libraries above
// it: their hand-overs go through code it does not instrument; the file says why for each).
// That file is built into every test program as its default suppressions. The sanitizer tells
// such a call by its caller's address: through a hook here the caller would be this program,
// and the sanitizer would see half of a library's calls (a lock taken, never its release). So a
// hook called from one of those libraries goes to the C library directly, as their other calls
// do.
constexpr std::string_view kSetAsidePrefix = "called_from_lib:";
constexpr int kMaxSetAsideRanges = 64;
std::atomic<std::uintptr_t> set_aside_begin[kMaxSetAsideRanges];
std::atomic<std::uintptr_t> set_aside_end[kMaxSetAsideRanges];
std::atomic<int> set_aside_count{0};
// Libraries loaded since the program started, and how many of them the ranges above know.
std::atomic<unsigned> libraries_loaded{0};
std::atomic<unsigned> ranges_after_loads{~0u};

// Whether the loaded object `name` is one of the libraries the suppressions set aside.
bool set_aside_library(const char* name) {
  std::string_view rest = kThreadSanitizerSuppressions;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.substr(0, kSetAsidePrefix.size()) != kSetAsidePrefix) continue;
    const std::string_view library = line.substr(kSetAsidePrefix.size());
    if (std::string_view(name).find(library) != std::string_view::npos) return true;
  }
  return false;
}

int collect_set_aside_code(dl_phdr_info* info, std::size_t, void* data) {
  auto& count = *static_cast<int*>(data);
  if (info->dlpi_name == nullptr || !set_aside_library(info->dlpi_name)) return 0;
  for (int i = 0; i < info->dlpi_phnum && count < kMaxSetAsideRanges; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    set_aside_begin[count].store(begin, std::memory_order_relaxed);
    set_aside_end[count].store(begin + segment.p_memsz, std::memory_order_relaxed);
    ++count;
  }
  return 0;
}

bool called_from_set_aside_library(const void* caller) {
  const unsigned loaded = libraries_loaded.load(std::memory_order_acquire);
  if (ranges_after_loads.load(std::memory_order_acquire) != loaded) {
    // Looked up again after every library load (see the dlopen hook below).
    int found = 0;
    dl_iterate_phdr(collect_set_aside_code, &found);
    set_aside_count.store(found, std::memory_order_release);
    ranges_after_loads.store(loaded, std::memory_order_release);
  }
  const int count = set_aside_count.load(std::memory_order_acquire);
  const auto address = reinterpret_cast<std::uintptr_t>(caller);
  for (int i = 0; i < count; ++i) {
    if (address >= set_aside_begin[i].load(std::memory_order_relaxed) &&
        address < set_aside_end[i].load(std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// The C library's own definition of `name`, past the sanitizer's. The condition waits have an
// older version beside the current one; the current one is what programs link against.
template <typename Function>
Function c_library_definition(std::atomic<void*>& slot, const char* name) {
  void* found = slot.load(std::memory_order_acquire);
  if (found == nullptr) {
    void* library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) missing("libc.so.6");
    const bool versioned = std::strcmp(name, "pthread_cond_wait") == 0 ||
                           std::strcmp(name, "pthread_cond_timedwait") == 0;
    found = versioned ? dlvsym(library, name, "GLIBC_2.3.2") : dlsym(library, name);
    if (found == nullptr) missing(name);
    slot.store(found, std::memory_order_release);
  }
  return reinterpret_cast<Function>(found);
}

template <typename Function>
Function definition_for(const void* caller, std::atomic<void*>& next,
                        std::atomic<void*>& c_library, const char* name) {
  return called_from_set_aside_library(caller) ? c_library_definition<Function>(c_library, name)
                                               : next_definition<Function>(next, name);
}
#endif

// Storage for operator new and delete. Without a sanitizer it comes from the C library's own
// allocator, past the C hooks. Under one it comes from the sanitizer's malloc and free: the
// sanitizer intercepts some of the C library's internal names (memalign) and not others (free),
// so mixing them would hand its memory to the C library.
void* raw_allocate(std::size_t size) noexcept {
#if KORVANEL_HOOK_C_ALLOCATION
  return __libc_malloc(size);
#else
  return std::malloc(size);
#endif
}
void* raw_allocate_aligned(std::size_t alignment, std::size_t size) noexcept {
#if KORVANEL_HOOK_C_ALLOCATION
  return __libc_memalign(alignment, size);
#else
  void* pointer = nullptr;
  return posix_memalign(&pointer, std::max(alignment, sizeof(void*)), size) == 0 ? pointer
                                                                                : nullptr;
#endif
}
void raw_free(void* pointer) noexcept {
#if KORVANEL_HOOK_C_ALLOCATION
  __libc_free(pointer);
#else
  std::free(pointer);
#endif
}

void* checked_allocation(void* pointer) {
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void* new_storage(std::size_t size) {
  Hook hook(RealtimeCall::operator_new);
  follow_failure_plan();
  return checked_allocation(raw_allocate(size == 0 ? 1 : size));
}

void* new_aligned_storage(std::size_t size, std::align_val_t alignment) {
  Hook hook(RealtimeCall::operator_new);
  follow_failure_plan();
  return checked_allocation(
      raw_allocate_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size));
}

void delete_storage(void* pointer) noexcept {
  if (pointer == nullptr) return;
  Hook hook(RealtimeCall::operator_delete);
  raw_free(pointer);
}

// Test executables stop at work meant for other threads inside an audio-thread scope.
[[maybe_unused]] const bool stops_off_audio_work = [] {
  daw::set_off_audio_policy(daw::OffAudioPolicy::stop);
  return true;
}();

}  // namespace

FailAllocations::FailAllocations(std::size_t skip, Failing failing) {
  failure_plan = FailurePlan{true, failing == Failing::from_then_on, skip, 0};
}
FailAllocations::~FailAllocations() {
  failure_plan.armed = false;
}
std::size_t FailAllocations::failures() const {
  return failure_plan.failures;
}

FailDirectoryReads::FailDirectoryReads(std::size_t skip, int error) {
  directory_read_plan = DirectoryReadPlan{true, skip, error, false};
}
FailDirectoryReads::~FailDirectoryReads() {
  directory_read_plan.armed = false;
}
bool FailDirectoryReads::failed() const {
  return directory_read_plan.failed;
}

std::string_view realtime_call_name(RealtimeCall call) {
  return kNames[static_cast<int>(call)];
}
RealtimeKind realtime_call_kind(RealtimeCall call) {
  return kKinds[static_cast<int>(call)];
}
bool realtime_guard_sees_c_allocation() { return !korvanel::testing::kSanitizerBuild; }

RealtimeGuard::RealtimeGuard() {
  for (std::size_t i = 0; i < kRealtimeCallCount; ++i) base_[i] = counters.counts[i];
  ++counters.depth;
}

RealtimeGuard::~RealtimeGuard() {
  --counters.depth;
}

std::size_t RealtimeGuard::calls(RealtimeCall call) const {
  const auto i = static_cast<std::size_t>(call);
  return counters.counts[i] - base_[i];
}

std::size_t RealtimeGuard::of_kind(RealtimeKind kind) const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < kRealtimeCallCount; ++i) {
    if (kKinds[i] == kind) total += counters.counts[i] - base_[i];
  }
  return total;
}

std::size_t RealtimeGuard::violations() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < kRealtimeCallCount; ++i) total += counters.counts[i] - base_[i];
  return total;
}

std::string RealtimeGuard::report() const {
  // Read before building the text, which allocates.
  std::size_t seen[kRealtimeCallCount];
  for (std::size_t i = 0; i < kRealtimeCallCount; ++i) seen[i] = counters.counts[i] - base_[i];
  std::string text;
  for (std::size_t i = 0; i < kRealtimeCallCount; ++i) {
    if (seen[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += kNames[i];
    text += ' ';
    text += std::to_string(seen[i]);
  }
  return text;
}

}  // namespace korvanel::testing

using korvanel::testing::Hook;
using korvanel::testing::next_definition;
#if KORVANEL_THREAD_SANITIZER_BUILD
using korvanel::testing::definition_for;
#endif
using korvanel::testing::RealtimeCall;

// C++ allocation.

void* operator new(std::size_t size) {
  return korvanel::testing::new_storage(size);
}
void* operator new[](std::size_t size) {
  return korvanel::testing::new_storage(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return korvanel::testing::new_storage(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return korvanel::testing::new_storage(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return korvanel::testing::new_aligned_storage(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return korvanel::testing::new_aligned_storage(size, alignment);
}

void operator delete(void* pointer) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete[](void* pointer) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  korvanel::testing::delete_storage(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  korvanel::testing::delete_storage(pointer);
}

// Everything below replaces the C library's function for the whole test executable: every
// library that allocates, locks, waits, sleeps or writes lands here first.
extern "C" {

#if KORVANEL_HOOK_C_ALLOCATION
void* malloc(std::size_t size) noexcept {
  Hook hook(RealtimeCall::malloc);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  Hook hook(RealtimeCall::calloc);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
  Hook hook(RealtimeCall::realloc);
  return __libc_realloc(pointer, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  Hook hook(RealtimeCall::posix_memalign);
  const std::size_t words = alignment / sizeof(void*);
  if (alignment % sizeof(void*) != 0 || words == 0 || (words & (words - 1)) != 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  Hook hook(RealtimeCall::aligned_alloc);
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  Hook hook(RealtimeCall::memalign);
  return __libc_memalign(alignment, size);
}
void free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  Hook hook(RealtimeCall::free);
  __libc_free(pointer);
}
#endif

// Every throw allocates its exception here first.
void* __cxa_allocate_exception(std::size_t size) noexcept {
  Hook hook(RealtimeCall::exception);
  static std::atomic<void*> next{nullptr};
  return next_definition<void* (*)(std::size_t)>(next, "__cxa_allocate_exception")(size);
}

}  // extern "C"

#if KORVANEL_THREAD_SANITIZER_BUILD
extern "C" const char* __tsan_default_suppressions() {
  return korvanel::testing::kThreadSanitizerSuppressions;
}

// A library loaded later (GIO's modules, say) may be one to set aside: the hooks look the
// libraries up again. The load itself always goes through the sanitizer, which learns of the
// library there.
extern "C" void* dlopen(const char* file, int flags) noexcept {
  static std::atomic<void*> next{nullptr};
  void* library = next_definition<decltype(&::dlopen)>(next, "dlopen")(file, flags);
  if (library != nullptr && (flags & RTLD_NOLOAD) == 0) {
    korvanel::testing::libraries_loaded.fetch_add(1, std::memory_order_acq_rel);
  }
  return library;
}
#endif

// Folder reads fail where a FailDirectoryReads says so (std::filesystem's iterators read
// through readdir).
extern "C" struct dirent* readdir(DIR* folder) {
  static std::atomic<void*> next{nullptr};
  korvanel::testing::DirectoryReadPlan& plan = korvanel::testing::directory_read_plan;
  if (plan.armed) {
    if (plan.skip == 0) {
      plan.armed = false;
      plan.failed = true;
      errno = plan.error;
      return nullptr;
    }
    --plan.skip;
  }
  return next_definition<decltype(&::readdir)>(next, "readdir")(folder);
}

// One hook per function: count, then call the C library's definition.
#if KORVANEL_THREAD_SANITIZER_BUILD
#define KORVANEL_HOOK(result, function, parameters, arguments)                              \
  extern "C" result function parameters {                                                   \
    Hook hook(RealtimeCall::function);                                                      \
    static std::atomic<void*> next{nullptr};                                                \
    static std::atomic<void*> c_library{nullptr};                                           \
    return definition_for<decltype(&::function)>(__builtin_return_address(0), next,         \
                                                 c_library, #function) arguments;           \
  }
#else
#define KORVANEL_HOOK(result, function, parameters, arguments)                   \
  extern "C" result function parameters {                                        \
    Hook hook(RealtimeCall::function);                                           \
    static std::atomic<void*> next{nullptr};                                     \
    return next_definition<decltype(&::function)>(next, #function) arguments;    \
  }
#endif

KORVANEL_HOOK(int, pthread_mutex_lock, (pthread_mutex_t * m) noexcept, (m))
KORVANEL_HOOK(int, pthread_mutex_trylock, (pthread_mutex_t * m) noexcept, (m))
KORVANEL_HOOK(int, pthread_mutex_timedlock,
              (pthread_mutex_t * m, const struct timespec* t) noexcept, (m, t))
KORVANEL_HOOK(int, pthread_mutex_clocklock,
              (pthread_mutex_t * m, clockid_t c, const struct timespec* t) noexcept, (m, c, t))
KORVANEL_HOOK(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l) noexcept, (l))
KORVANEL_HOOK(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l) noexcept, (l))
KORVANEL_HOOK(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l) noexcept, (l))
KORVANEL_HOOK(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l) noexcept, (l))
KORVANEL_HOOK(int, pthread_rwlock_timedrdlock,
              (pthread_rwlock_t * l, const struct timespec* t) noexcept, (l, t))
KORVANEL_HOOK(int, pthread_rwlock_timedwrlock,
              (pthread_rwlock_t * l, const struct timespec* t) noexcept, (l, t))
KORVANEL_HOOK(int, pthread_rwlock_clockrdlock,
              (pthread_rwlock_t * l, clockid_t c, const struct timespec* t) noexcept, (l, c, t))
KORVANEL_HOOK(int, pthread_rwlock_clockwrlock,
              (pthread_rwlock_t * l, clockid_t c, const struct timespec* t) noexcept, (l, c, t))
KORVANEL_HOOK(int, pthread_spin_lock, (pthread_spinlock_t * l) noexcept, (l))
KORVANEL_HOOK(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
KORVANEL_HOOK(int, pthread_cond_timedwait,
              (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
KORVANEL_HOOK(int, pthread_cond_clockwait,
              (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t),
              (c, m, k, t))
KORVANEL_HOOK(int, sem_wait, (sem_t * s), (s))
KORVANEL_HOOK(int, sem_trywait, (sem_t * s) noexcept, (s))
KORVANEL_HOOK(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
KORVANEL_HOOK(int, sem_clockwait, (sem_t * s, clockid_t c, const struct timespec* t), (s, c, t))
KORVANEL_HOOK(unsigned int, sleep, (unsigned int seconds), (seconds))
KORVANEL_HOOK(int, usleep, (useconds_t microseconds), (microseconds))
KORVANEL_HOOK(int, nanosleep, (const struct timespec* t, struct timespec* left), (t, left))
KORVANEL_HOOK(int, clock_nanosleep,
              (clockid_t c, int flags, const struct timespec* t, struct timespec* left),
              (c, flags, t, left))
KORVANEL_HOOK(ssize_t, write, (int fd, const void* data, std::size_t size), (fd, data, size))
KORVANEL_HOOK(ssize_t, pwrite, (int fd, const void* data, std::size_t size, off_t offset),
              (fd, data, size, offset))
KORVANEL_HOOK(ssize_t, writev, (int fd, const struct iovec* pieces, int count),
              (fd, pieces, count))
KORVANEL_HOOK(std::size_t, fwrite,
              (const void* data, std::size_t size, std::size_t count, FILE* file),
              (data, size, count, file))
KORVANEL_HOOK(int, fputs, (const char* text, FILE* file), (text, file))
KORVANEL_HOOK(int, fputc, (int c, FILE* file), (c, file))
KORVANEL_HOOK(int, puts, (const char* text), (text))
KORVANEL_HOOK(int, vfprintf, (FILE * file, const char* format, va_list arguments),
              (file, format, arguments))
KORVANEL_HOOK(int, fflush, (FILE * file), (file))

#undef KORVANEL_HOOK

extern "C" int printf(const char* format, ...) {
  Hook hook(RealtimeCall::printf);
  static std::atomic<void*> next{nullptr};
  va_list arguments;
  va_start(arguments, format);
  // vprintf itself is an inline of the C library's header when optimizing: not hooked, it
  // lands in vfprintf anyway.
  const int written =
      next_definition<decltype(&::vfprintf)>(next, "vfprintf")(stdout, format, arguments);
  va_end(arguments);
  return written;
}

extern "C" int fprintf(FILE* file, const char* format, ...) {
  Hook hook(RealtimeCall::fprintf);
  static std::atomic<void*> next{nullptr};
  va_list arguments;
  va_start(arguments, format);
  const int written =
      next_definition<decltype(&::vfprintf)>(next, "vfprintf")(file, format, arguments);
  va_end(arguments);
  return written;
}

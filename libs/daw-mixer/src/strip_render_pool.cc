#include "daw/mixer/strip_render_pool.h"

#include <pthread.h>
#include <sched.h>

#include "daw/core/float_mode.h"
#include "daw/core/thread_role.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace daw::mixer {
namespace {

constexpr std::uint64_t kIndexMask = 0xFFFFFFFFu;

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

StripRenderPool::StripRenderPool(std::size_t helpers, std::size_t slots, std::size_t slot_samples)
    : slot_count_(slots),
      slot_samples_(slot_samples),
      staging_(slots * slot_samples, 0.0f),
      slot_items_(slots, 0),
      slot_flags_(slots, 0) {
  threads_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    threads_.emplace_back([this] { helper_loop(); });
    pthread_setname_np(threads_.back().native_handle(), "kvl-strips");
  }
}

StripRenderPool::~StripRenderPool() {
  stopping_.store(true, std::memory_order_release);
  doorbell_.fetch_add(1, std::memory_order_release);
  doorbell_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void StripRenderPool::run(std::size_t count, Job job, void* context) noexcept {
  if (count > slot_count_) count = slot_count_;
  if (count == 0) return;
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) job(context, i);
    return;
  }
  if (!priority_matched_) {
    // The helpers share the callback's deadline, so they take its scheduling once (the
    // callback thread's policy is set before its first block). A helper preempted half way
    // through a job would hold the callback up.
    priority_matched_ = true;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER) {
      for (auto& thread : threads_) pthread_setschedparam(thread.native_handle(), policy, &param);
    }
  }
  job_.store(job, std::memory_order_relaxed);
  context_.store(context, std::memory_order_relaxed);
  count_.store(count, std::memory_order_relaxed);
  float_mode_.store(current_float_mode(), std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  const std::uint64_t generation = ++generation_;
  ticket_.store(generation << 32, std::memory_order_release);
  doorbell_.fetch_add(1, std::memory_order_release);
  doorbell_.notify_all();
  work_on(generation);
  while (finished_.load(std::memory_order_acquire) < count) relax();
  // Closed before the next block writes its job: a helper late for this one claims nothing.
  ticket_.store((generation << 32) | kClosed, std::memory_order_release);
}

void StripRenderPool::work_on(std::uint64_t generation) noexcept {
  bool mode_taken = false;
  for (;;) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    if ((ticket >> 32) != generation) return;
    const std::uint64_t index = ticket & kIndexMask;
    if (index == kClosed || index >= count_.load(std::memory_order_relaxed)) return;
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      continue;
    }
    // The claim holds the generation open: its job and context stay until it finishes.
    if (!mode_taken) {
      const std::uint64_t mode = float_mode_.load(std::memory_order_relaxed);
      if (current_float_mode() != mode) set_float_mode(mode);
      mode_taken = true;
    }
    job_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed),
                                         static_cast<std::size_t>(index));
    finished_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void StripRenderPool::helper_loop() noexcept {
  const AudioThreadScope audio_role;
  // From the value the pool was built with: a ring (or the stop) before this thread ran
  // wakes it at once.
  std::uint32_t seen = 0;
  for (;;) {
    doorbell_.wait(seen, std::memory_order_acquire);
    seen = doorbell_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    work_on(ticket_.load(std::memory_order_acquire) >> 32);
  }
}

}  // namespace daw::mixer

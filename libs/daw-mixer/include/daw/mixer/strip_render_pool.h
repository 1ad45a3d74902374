#pragma once

// Helper threads that share one block's independent work with the thread that renders it:
// the mixer hands them the nodes whose sources and effects touch nothing but their own state,
// each renders into a staging buffer of its own, and the mix itself stays on the rendering
// thread in plan order, so the result is the same to the bit as rendering alone.
//
// The threads and the staging buffers are made when the pool is built (off the audio
// thread). A block's hand-off takes no lock and allocates nothing: the jobs are claimed from
// one atomic ticket, the rendering thread claims them as well and waits for the last one to
// finish before it goes on, so the block never waits for a helper to wake up. Helpers sleep
// on a futex between blocks and take the rendering thread's floating-point mode and, at the
// first block, its real-time scheduling.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace daw::mixer {

class StripRenderPool {
 public:
  // A job: renders item `index` of the block; `context` is what the caller handed to run.
  using Job = void (*)(void* context, std::size_t index) noexcept;

  // `helpers` threads besides the caller; `slots` staging buffers of `slot_samples` each.
  StripRenderPool(std::size_t helpers, std::size_t slots, std::size_t slot_samples);
  ~StripRenderPool();
  StripRenderPool(const StripRenderPool&) = delete;
  StripRenderPool& operator=(const StripRenderPool&) = delete;

  std::size_t helpers() const noexcept { return threads_.size(); }
  std::size_t slots() const noexcept { return slot_count_; }
  std::size_t slot_samples() const noexcept { return slot_samples_; }
  std::span<float> slot(std::size_t index) noexcept {
    return {staging_.data() + index * slot_samples_, slot_samples_};
  }
  // One number and one flag per slot for the caller's own bookkeeping of a block's jobs (what
  // each slot renders, whether it did), so that attaching the pool allocates nothing.
  std::span<std::uint32_t> slot_items() noexcept { return slot_items_; }
  std::span<std::uint8_t> slot_flags() noexcept { return slot_flags_; }

  // Runs job(context, i) for every i below `count` (at most slots()) on the helpers and the
  // calling thread, and returns once every one has finished. One caller at a time.
  void run(std::size_t count, Job job, void* context) noexcept;

 private:
  static constexpr std::uint64_t kClosed = 0xFFFFFFFFu;

  void helper_loop() noexcept;
  // Claims and runs jobs of generation `generation` until none is left.
  void work_on(std::uint64_t generation) noexcept;

  std::size_t slot_count_;
  std::size_t slot_samples_;
  std::vector<float> staging_;
  std::vector<std::uint32_t> slot_items_;
  std::vector<std::uint8_t> slot_flags_;
  std::vector<std::thread> threads_;

  // Generation in the upper 32 bits, the next job's index in the lower; kClosed as the index
  // between blocks. Job, context, count and mode belong to the generation published with it.
  alignas(64) std::atomic<std::uint64_t> ticket_{kClosed};
  alignas(64) std::atomic<std::size_t> finished_{0};
  alignas(64) std::atomic<std::uint32_t> doorbell_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<Job> job_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<std::size_t> count_{0};
  std::atomic<std::uint64_t> float_mode_{0};
  std::uint64_t generation_ = 0;  // the caller's own
  bool priority_matched_ = false;
};

}  // namespace daw::mixer

#pragma once

// The main thread's queue of reclaimed items that hold plug-in instances, oldest first. Each
// main-thread job runs one teardown step on the item at the front; an item with steps left
// goes back to the front, and the next step is posted for a later turn of the main loop, so
// a long teardown never stalls the loop and never nests. Only one step is ever scheduled.
//
// Two holds keep the queue blocked while an operation waits for the audio thread to hand an
// owner back: kind 0 while a replaced mixer is on its way, kind 1 a removed owner node. Jobs
// deferred meanwhile (the release of retired editors' view factories) run once nothing is
// queued, nothing is being released and no hold is taken, so they always come after the
// instances that the same change handed back.
//
// When the main thread cannot be reached from another thread the queued items are logged
// and quarantined, never torn down on the wrong thread; on the main thread itself (at exit,
// the loop gone) the steps run there, in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "daw/core/poison_mutex.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/engine_fwd.h"

namespace korvanel::runtime {

inline constexpr std::string_view kRetireDispatchFailed = "main-thread dispatch failed";

class PluginRetireQueue : public std::enable_shared_from_this<PluginRetireQueue> {
 public:
  // A one-shot job, run once and freed where it ran.
  using Job = platform::MainThreadTask;
  enum HoldKind : std::uint8_t { kMixerReplacement = 0, kOwnerRemoval = 1 };

  static std::shared_ptr<PluginRetireQueue> create(
      std::shared_ptr<platform::MainThreadDispatcher> main_thread);

  // Queues the item; schedules a step unless one is scheduled already.
  void push(ReclaimItem item);
  void take_hold(std::uint8_t kind);
  // A hold at 0 stays 0. Runs the deferred jobs here when the queue became unblocked.
  void release_hold(std::uint8_t kind);
  // Runs the job here and now when the queue is not blocked, else keeps it for later.
  void defer_or_run(Job job);
  void drain_deferred();

  std::size_t pending() const;
  std::size_t deferred() const;
  std::uint64_t hold(std::uint8_t kind) const;
  bool step_scheduled() const;
  // Items quarantined in this process because the main thread could not be reached.
  static std::uint64_t quarantined_items();

 private:
  explicit PluginRetireQueue(std::shared_ptr<platform::MainThreadDispatcher> main_thread)
      : main_thread_(std::move(main_thread)) {}
  bool blocked_locked() const;
  // Posts the next step; the scheduled flag is already set.
  void dispatch();
  // One step; true when another is to be scheduled.
  bool release_step();
  void run_jobs(std::vector<Job> jobs);

  const std::shared_ptr<platform::MainThreadDispatcher> main_thread_;
  mutable std::mutex mutex_;
  std::deque<ReclaimItem> items_;
  std::vector<Job> deferred_;
  std::array<std::uint64_t, 2> holds_{};
  bool scheduled_ = false;
  bool releasing_ = false;
};

// The engine turn's part: items that need the main thread are pushed, and right after a
// replaced mixer (kind 8) hold 0 is released, after a removed owner node (kind 11, or an
// instrument node a node removal left over) hold 1;
// every other item is disposed of here. Without a queue those items are logged and kept,
// never torn down on the calling thread.
void route_reclaimed(std::vector<ReclaimItem> items, PluginRetireQueue* retire);

}  // namespace korvanel::runtime

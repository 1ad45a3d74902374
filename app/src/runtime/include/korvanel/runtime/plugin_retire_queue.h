#pragma once

// The main thread's queue of reclaimed items that hold plug-in instances. Each main-thread
// job runs one teardown step on the item at the front; an item with steps left goes back to
// the front and another job is posted.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "korvanel/runtime/audio_command.h"

namespace korvanel::runtime {

class PluginRetireQueue : public std::enable_shared_from_this<PluginRetireQueue> {
 public:
  using Job = std::function<void()>;
  // Has the job run on the main thread; false when that is no longer possible.
  using Post = std::function<bool(Job)>;

  static std::shared_ptr<PluginRetireQueue> create(Post post);

  // Queues the item and posts one step for it. Without a main loop the queue is finished
  // on the calling thread.
  void retire(ReclaimItem item);
  // One step on the front item (the body of a posted job).
  void run_step();
  std::size_t pending() const;

 private:
  explicit PluginRetireQueue(Post post) : post_(std::move(post)) {}
  void post_step();

  Post post_;
  mutable std::mutex mutex_;
  std::deque<ReclaimItem> items_;
};

// The engine turn's part: items that need the main thread go to `retire`, every other item is
// disposed of here. Without a queue those items are logged and kept, never torn down on the
// calling thread.
void route_reclaimed(std::vector<ReclaimItem> items, PluginRetireQueue* retire);

}  // namespace korvanel::runtime

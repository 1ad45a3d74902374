#include "korvanel/runtime/plugin_retire_queue.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "daw/core/log.h"
#include "daw/plugin_api/plugin_instance_holder.h"

namespace korvanel::runtime {
namespace {

std::atomic<std::uint64_t>& quarantine_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// An item that must not be released here: never torn down and never freed, and still
// reachable, so a leak checker sees it held rather than lost.
void keep(ReclaimItem item) {
  daw::plugin::keep_quarantined(std::make_shared<ReclaimItem>(std::move(item)));
}

void quarantine(std::deque<ReclaimItem> items, const std::string& why) {
  if (items.empty()) return;
  daw::log_line("[plugin-retire] ", std::string(kRetireDispatchFailed) + " (" + why +
                                        "); quarantining " + std::to_string(items.size()) +
                                        " item(s)");
  quarantine_count() += items.size();
  for (ReclaimItem& item : items)
    keep(std::move(item));
}

// An instrument node that a node removal handed back as a leftover: the removed owner, as a
// detached node is for a detach.
bool is_removed_instrument(const ReclaimItem& item) {
  const SourcePtr* source = nullptr;
  if (item.tag() == ReclaimItem::kBoxedObject) {
    source = &std::get<ReclaimItem::kBoxedObject>(item.payload);
  } else if (item.tag() == ReclaimItem::kLeftover) {
    source = std::get_if<SourcePtr>(&std::get<ReclaimItem::kLeftover>(item.payload));
  }
  return source != nullptr && *source && (*source)->is_instrument_node();
}

std::size_t hold_index(std::uint8_t kind) {
  return kind == PluginRetireQueue::kMixerReplacement ? 0 : 1;
}

}  // namespace

std::shared_ptr<PluginRetireQueue> PluginRetireQueue::create(
    std::shared_ptr<platform::MainThreadDispatcher> main_thread) {
  return std::shared_ptr<PluginRetireQueue>(new PluginRetireQueue(std::move(main_thread)));
}

bool PluginRetireQueue::blocked_locked() const {
  return !items_.empty() || releasing_ || holds_[0] > 0 || holds_[1] > 0;
}

void PluginRetireQueue::push(ReclaimItem item) {
  {
    const std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (scheduled_) return;  // the running chain picks it up
    scheduled_ = true;
  }
  dispatch();
}

void PluginRetireQueue::take_hold(std::uint8_t kind) {
  const std::lock_guard lock(mutex_);
  ++holds_[hold_index(kind)];
}

void PluginRetireQueue::release_hold(std::uint8_t kind) {
  {
    const std::lock_guard lock(mutex_);
    std::uint64_t& hold = holds_[hold_index(kind)];
    if (hold > 0) --hold;
    if (blocked_locked()) return;
  }
  drain_deferred();
}

void PluginRetireQueue::defer_or_run(Job job) {
  {
    const std::lock_guard lock(mutex_);
    if (blocked_locked()) {
      deferred_.push_back(std::move(job));
      return;
    }
  }
  job.run();
}

void PluginRetireQueue::drain_deferred() {
  std::vector<Job> jobs;
  {
    const std::lock_guard lock(mutex_);
    if (blocked_locked()) return;
    jobs.swap(deferred_);
  }
  run_jobs(std::move(jobs));
}

void PluginRetireQueue::run_jobs(std::vector<Job> jobs) {
  for (Job& job : jobs)
    job.run();  // each freed as it ran
}

void PluginRetireQueue::dispatch() {
  std::weak_ptr<PluginRetireQueue> weak = weak_from_this();
  daw::Status posted = main_thread_->post_for_later(Job([weak] {
    if (auto queue = weak.lock()) {
      if (queue->release_step()) queue->dispatch();
    }
  }));
  if (posted) return;
  if (main_thread_->is_main_thread()) {
    // The loop is gone but this is its thread: finish here, in order, as a loop.
    while (release_step()) {
    }
    return;
  }
  std::deque<ReclaimItem> stranded;
  {
    const std::lock_guard lock(mutex_);
    scheduled_ = false;
    stranded.swap(items_);
  }
  quarantine(std::move(stranded), posted.error());
}

bool PluginRetireQueue::release_step() {
  std::optional<ReclaimItem> item;
  {
    const std::lock_guard lock(mutex_);
    // A step reached from inside another (a nested loop): that one goes on when it ends.
    if (releasing_) return false;
    if (!items_.empty()) {
      item.emplace(std::move(items_.front()));
      items_.pop_front();
      releasing_ = true;
    }
  }
  if (item) {
    bool more = false;
    try {
      more = item->teardown_step();
    } catch (...) {
      more = false;  // released below all the same
    }
    const std::lock_guard lock(mutex_);
    releasing_ = false;
    if (more) items_.push_front(std::move(*item));
    if (!items_.empty()) return true;
  }
  // Finished items are freed here, on the main thread, before the deferred jobs run.
  item.reset();
  std::vector<Job> jobs;
  {
    const std::lock_guard lock(mutex_);
    if (!items_.empty()) return true;  // pushed while the last item was freed
    scheduled_ = false;
    if (holds_[0] == 0 && holds_[1] == 0) jobs.swap(deferred_);
  }
  run_jobs(std::move(jobs));
  return false;
}

std::size_t PluginRetireQueue::pending() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t PluginRetireQueue::deferred() const {
  const std::lock_guard lock(mutex_);
  return deferred_.size();
}

std::uint64_t PluginRetireQueue::hold(std::uint8_t kind) const {
  const std::lock_guard lock(mutex_);
  return holds_[hold_index(kind)];
}

bool PluginRetireQueue::step_scheduled() const {
  const std::lock_guard lock(mutex_);
  return scheduled_;
}

std::uint64_t PluginRetireQueue::quarantined_items() {
  return quarantine_count().load();
}

void route_reclaimed(std::vector<ReclaimItem> items, PluginRetireQueue* retire) {
  std::size_t leaked = 0;
  for (ReclaimItem& item : items) {
    if (!item.needs_main_thread()) {
      ReclaimItem::dispose(std::move(item));
    } else if (retire != nullptr) {
      const std::size_t tag = item.tag();
      const bool removed_owner = tag == ReclaimItem::kDetachedNode || is_removed_instrument(item);
      retire->push(std::move(item));
      if (tag == ReclaimItem::kMixerState)
        retire->release_hold(PluginRetireQueue::kMixerReplacement);
      if (removed_owner) retire->release_hold(PluginRetireQueue::kOwnerRemoval);
    } else {
      // A plug-in torn down off the main thread may crash inside it: keeping it is the
      // lesser harm.
      keep(std::move(item));
      ++leaked;
    }
  }
  if (leaked != 0) {
    daw::log_line("[plugin-retire] ", "no retirement queue: " + std::to_string(leaked) +
                                          " reclaimed plug-in holder(s) left unreleased");
  }
}

}  // namespace korvanel::runtime

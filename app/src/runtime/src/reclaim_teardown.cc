// Tearing down what the audio callback handed back. Items holding plug-in instances go to
// the main thread and are taken apart one step per main-thread job, so a replaced mixer
// with many instruments never stalls the main loop; everything else is released where it
// was drained.

#include "korvanel/runtime/plugin_retire_queue.h"

#include <string>
#include <utility>

#include "daw/core/log.h"

namespace korvanel::runtime {

namespace {

bool mixer_state_step(MixerState& state) {
  if (!state.instrument_nodes.empty()) {
    const NodeId node = state.instrument_nodes.back();
    state.instrument_nodes.pop_back();
    if (daw::MixerSource* source = state.mixer.source_by_node_id(node)) source->teardown();
    return true;
  }
  if (!state.terminated) {
    state.terminated = true;
    state.mixer.teardown_effects();
    return true;
  }
  return false;
}

}  // namespace

bool ReclaimItem::teardown_step() {
  switch (payload.index()) {
    case kPluginInstance: {
      auto& slot = std::get<kPluginInstance>(payload);
      if (slot.instance) (void)slot.instance->destroy();  // its error text is of no use here
      return false;
    }
    case kBoxedObject:
      if (auto& source = std::get<kBoxedObject>(payload)) source->teardown();
      return false;
    case kMixerState:
      if (auto& state = std::get<kMixerState>(payload)) return mixer_state_step(*state);
      return false;
    case kDetachedNode:
      std::get<kDetachedNode>(payload).teardown();
      return false;
    case kLeftover:
      if (auto* effects = std::get_if<daw::mixer::EffectProcessorPtr>(&std::get<kLeftover>(payload))) {
        if (*effects) (*effects)->teardown();
      } else if (auto* source = std::get_if<SourcePtr>(&std::get<kLeftover>(payload))) {
        if (*source) (*source)->teardown();
      }
      return false;
    default:
      return false;
  }
}

bool ReclaimItem::needs_main_thread() const {
  switch (payload.index()) {
    case kPluginInstance:
    case kMixerState:
    case kDetachedNode:
      return true;
    case kBoxedObject: {
      const auto& source = std::get<kBoxedObject>(payload);
      return source && source->is_instrument_node();
    }
    case kLeftover: {
      const auto& item = std::get<kLeftover>(payload);
      if (std::holds_alternative<daw::mixer::EffectProcessorPtr>(item)) return true;
      const auto* source = std::get_if<SourcePtr>(&item);
      return source != nullptr && *source && (*source)->is_instrument_node();
    }
    default:
      return false;
  }
}

void ReclaimItem::dispose(ReclaimItem item) noexcept {
  try {
    while (item.teardown_step()) {
    }
  } catch (...) {
    // A throwing teardown still lets the item go.
  }
}

std::shared_ptr<PluginRetireQueue> PluginRetireQueue::create(Post post) {
  return std::shared_ptr<PluginRetireQueue>(new PluginRetireQueue(std::move(post)));
}

void PluginRetireQueue::retire(ReclaimItem item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  post_step();
}

void PluginRetireQueue::post_step() {
  std::weak_ptr<PluginRetireQueue> weak = weak_from_this();
  const bool posted = post_([weak] {
    if (auto queue = weak.lock()) queue->run_step();
  });
  if (posted) return;
  // No main loop any more: finish here rather than keep the instances forever.
  std::deque<ReclaimItem> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(items_);
  }
  for (ReclaimItem& item : rest) ReclaimItem::dispose(std::move(item));
}

void PluginRetireQueue::run_step() {
  std::optional<ReclaimItem> item;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return;
    item.emplace(std::move(items_.front()));
    items_.pop_front();
  }
  bool more = false;
  try {
    more = item->teardown_step();
  } catch (...) {
    more = false;  // released below all the same
  }
  if (!more) {
    item.reset();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    items_.push_front(std::move(*item));
  }
  post_step();
}

std::size_t PluginRetireQueue::pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void route_reclaimed(std::vector<ReclaimItem> items, PluginRetireQueue* retire) {
  std::size_t leaked = 0;
  for (ReclaimItem& item : items) {
    if (!item.needs_main_thread()) {
      ReclaimItem::dispose(std::move(item));
    } else if (retire != nullptr) {
      retire->retire(std::move(item));
    } else {
      // A plug-in torn down off the main thread may crash inside it: keeping it is the
      // lesser harm.
      (void)new ReclaimItem(std::move(item));
      ++leaked;
    }
  }
  if (leaked != 0) {
    daw::log_line("[plugin-retire] ", "no retirement queue: " + std::to_string(leaked) +
                                          " reclaimed plug-in holder(s) left unreleased");
  }
}

}  // namespace korvanel::runtime

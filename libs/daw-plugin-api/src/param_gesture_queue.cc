#include "daw/plugin_api/param_gesture_queue.h"

namespace daw::plugin {

ParamGestureQueue::ParamGestureQueue() {
  marks_.reserve(kParamGestureRoom);
}

bool ParamGestureQueue::push(std::uint32_t param_id, bool ended) {
  const std::lock_guard lock(mutex_);
  if (marks_.size() >= kParamGestureRoom) return false;
  marks_.push_back({param_id, ended});
  return true;
}

std::vector<ParamGestureMark> ParamGestureQueue::drain() {
  std::vector<ParamGestureMark> taken;
  // Reserved outside the lock, so that the pusher waits only for a copy.
  taken.reserve(kParamGestureRoom);
  const std::lock_guard lock(mutex_);
  taken.assign(marks_.begin(), marks_.end());
  marks_.clear();
  return taken;
}

}  // namespace daw::plugin

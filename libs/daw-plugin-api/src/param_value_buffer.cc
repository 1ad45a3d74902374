/*
 * Implements the parameter store as two fixed-size atomic arrays, values and changed flags,
 * indexed by parameter position; every access checks the index, and each successful store bumps
 * one shared counter after writing.
 */
#include "daw/plugin_api/param_value_buffer.h"

namespace daw::plugin {

ParamValueBuffer::ParamValueBuffer(std::size_t count)
    : count_(count),
      values_(std::make_unique<std::atomic<float>[]>(count)),
      changed_(std::make_unique<std::atomic<bool>[]>(count)) {
  // Each slot is stored explicitly; relaxed order is enough because no other thread can see the
  // buffer before construction ends.
  for (std::size_t i = 0; i < count; ++i) {
    values_[i].store(0.0f, std::memory_order_relaxed);
    changed_[i].store(false, std::memory_order_relaxed);
  }
}

float ParamValueBuffer::get(std::size_t index) const {
  return index < count_ ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

bool ParamValueBuffer::store(std::size_t index, float value, bool changed) {
  // An out-of-range index leaves the counter untouched, so readers never see a change that did not
  // happen.
  if (index >= count_) return false;
  changed_[index].store(changed, std::memory_order_relaxed);
  values_[index].store(value, std::memory_order_relaxed);
  // Release: a reader that sees the new count also sees the value and the flag.
  change_count_.fetch_add(1, std::memory_order_release);
  return true;
}

bool ParamValueBuffer::set_from_host(std::size_t index, float value) {
  return store(index, value, true);
}

bool ParamValueBuffer::set_from_ui(std::size_t index, float value) {
  return store(index, value, false);
}

bool ParamValueBuffer::is_changed(std::size_t index) const {
  return index < count_ && changed_[index].load(std::memory_order_relaxed);
}

bool ParamValueBuffer::take_changed(std::size_t index) {
  // The exchange reads and clears in one step: after set_from_host, the first take_changed answers
  // true and a second answers false.
  return index < count_ && changed_[index].exchange(false, std::memory_order_acq_rel);
}

}  // namespace daw::plugin

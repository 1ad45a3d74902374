#pragma once

// The parameter values of one plug-in instance, shared between the host side that writes
// them and the parameter throttle that reports them. Lock-free: each value and flag is one
// atomic word, and a change counter tells readers that something moved.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace daw::plugin {

class ParamValueBuffer {
 public:
  // `count` values of 0.0, no changed flag, counter 0.
  explicit ParamValueBuffer(std::size_t count);

  std::size_t size() const { return count_; }

  // 0.0 past the end.
  float get(std::size_t index) const;
  // A change that came from the host: stores the value, sets the changed flag and counts.
  // False, and nothing changes, past the end.
  bool set_from_host(std::size_t index, float value);
  // A value the plug-in reported itself: as set_from_host but clears the changed flag.
  bool set_from_ui(std::size_t index, float value);
  // False past the end.
  bool is_changed(std::size_t index) const;
  // Clears the changed flag and answers whether it was set (the instance's process takes a
  // value it forwards to the plug-in this way).
  bool take_changed(std::size_t index);
  // Readers compare it with the value they saw last.
  std::uint32_t change_count() const { return change_count_.load(std::memory_order_acquire); }

 private:
  bool store(std::size_t index, float value, bool changed);

  std::size_t count_;
  std::unique_ptr<std::atomic<float>[]> values_;
  std::unique_ptr<std::atomic<bool>[]> changed_;
  std::atomic<std::uint32_t> change_count_{0};
};

}  // namespace daw::plugin

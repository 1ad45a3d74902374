#pragma once

// The edit-gesture marks of one plug-in instance: the plug-in's editor begins and ends edits
// of a parameter on the main thread, and the parameter throttle takes the marks every tick.
// Bounded: a push never grows the queue beyond its first room.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace daw::plugin {

inline constexpr std::size_t kParamGestureRoom = 1024;

struct ParamGestureMark {
  std::uint32_t param_id = 0;
  // False at the start of an edit gesture, true at its end.
  bool ended = false;
  bool operator==(const ParamGestureMark&) const = default;
};

class ParamGestureQueue {
 public:
  ParamGestureQueue();

  // False, and the mark is dropped, when 1024 marks are queued.
  bool push(std::uint32_t param_id, bool ended);
  // Every queued mark in order; empty when there are none.
  std::vector<ParamGestureMark> drain();

 private:
  std::mutex mutex_;
  std::vector<ParamGestureMark> marks_;
};

}  // namespace daw::plugin

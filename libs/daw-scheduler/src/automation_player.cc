#include "daw/scheduler/automation_player.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "daw/core/fader.h"

namespace daw::scheduler {

bool automation_breakpoint_before(const AutomationBreakpoint& a, const AutomationBreakpoint& b) {
  return automation_sort_key(a) < automation_sort_key(b);
}

void sort_automation_breakpoints_in_place(std::vector<AutomationBreakpoint>& breakpoints) {
  std::stable_sort(breakpoints.begin(), breakpoints.end(), automation_breakpoint_before);
}

AutomationPointList::AutomationPointList(std::size_t max_length) : slots_(max_length) {
  for (AutomationPointEvent& slot : slots_)
    slot.breakpoint.target.track_id.reserve(kReservedIdLength);
}

bool AutomationPointList::append(const AutomationBreakpoint& breakpoint, std::uint64_t position,
                                 std::uint32_t frame_offset) {
  if (full()) return false;
  AutomationPointEvent& slot = slots_[size_++];
  slot.breakpoint = breakpoint;
  slot.position = position;
  slot.frame_offset = frame_offset;
  return true;
}

void AutomationPlayer::load(std::vector<AutomationBreakpoint> sorted, std::uint64_t position) {
  breakpoints_ = std::move(sorted);
  seek(position);
}

void AutomationPlayer::seek(std::uint64_t position) {
  const auto first_due = std::partition_point(
      breakpoints_.begin(), breakpoints_.end(),
      [position](const AutomationBreakpoint& breakpoint) { return breakpoint.sample < position; });
  next_ = static_cast<std::size_t>(first_due - breakpoints_.begin());
}

void AutomationPlayer::advance(std::uint64_t start, std::uint64_t end, AutomationPointList& out) {
  const std::uint64_t last = end > start ? end - start - 1 : 0;
  const std::uint64_t max_offset =
      std::min<std::uint64_t>(last, std::numeric_limits<std::uint32_t>::max());
  while (next_ < breakpoints_.size()) {
    const AutomationBreakpoint& breakpoint = breakpoints_[next_];
    if (breakpoint.sample >= end || out.full()) break;
    const std::uint64_t offset =
        breakpoint.sample <= start ? 0 : std::min(breakpoint.sample - start, max_offset);
    out.append(breakpoint, breakpoint.sample, static_cast<std::uint32_t>(offset));
    ++next_;
  }
}

float automation_value_to_pan(float value) {
  if (std::isnan(value)) return value;
  return std::clamp(value, 0.0f, 1.0f) * 2.0f - 1.0f;
}

float automation_value_to_gain_db(float value) {
  return static_cast<float>(fader_to_gain_db(static_cast<double>(value)));
}

}  // namespace daw::scheduler

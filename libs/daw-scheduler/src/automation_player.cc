/*
 * Keeps a timeline-sorted list of automation breakpoints and hands them out in sample windows.
 * load stores the list and seeks, seek moves the read index to the first breakpoint at or after a
 * sample, and advance copies due breakpoints into a preallocated AutomationPointList with frame
 * offsets inside the window. For chasing after a jump, index_targets builds a second ordering that
 * groups breakpoints by lane, and lane_at finds each lane's last breakpoint before a position. It
 * also maps normalized automation values to pan and gain.
 */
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

// Stable, so breakpoints with equal keys keep their input order.
void sort_automation_breakpoints_in_place(std::vector<AutomationBreakpoint>& breakpoints) {
  std::stable_sort(breakpoints.begin(), breakpoints.end(), automation_breakpoint_before);
}

// Every slot is built up front and each track id reserves kReservedIdLength, so copying a
// breakpoint into a slot can reuse that string storage.
AutomationPointList::AutomationPointList(std::size_t max_length) : slots_(max_length) {
  for (AutomationPointEvent& slot : slots_)
    slot.breakpoint.target.track_id.reserve(kReservedIdLength);
}

// Returns false and drops the breakpoint when the list is full; slots are overwritten in place.
bool AutomationPointList::append(const AutomationBreakpoint& breakpoint, std::uint64_t position,
                                 std::uint32_t frame_offset) {
  if (full()) return false;
  AutomationPointEvent& slot = slots_[size_++];
  slot.breakpoint = breakpoint;
  slot.position = position;
  slot.frame_offset = frame_offset;
  return true;
}

// The list must already be sorted. Clearing target_starts_ makes the next chase or lanes_at
// rebuild the lane index for the new list.
void AutomationPlayer::load(std::vector<AutomationBreakpoint> sorted, std::uint64_t position) {
  breakpoints_ = std::move(sorted);
  target_starts_.clear();
  seek(position);
}

// Needs breakpoints_ sorted by sample: for samples 0, 100, 100, 200 and position 100, next_
// becomes 1, so breakpoints exactly at the position are still due.
void AutomationPlayer::seek(std::uint64_t position) {
  const auto first_due = std::partition_point(
      breakpoints_.begin(), breakpoints_.end(),
      [position](const AutomationBreakpoint& breakpoint) { return breakpoint.sample < position; });
  next_ = static_cast<std::size_t>(first_due - breakpoints_.begin());
}

// Emits breakpoints with sample below end and returns true only when out filled up while a due
// breakpoint remains; next_ then points at that breakpoint, so a later call resumes there.
bool AutomationPlayer::advance(std::uint64_t start, std::uint64_t end, AutomationPointList& out) {
  // The window's last frame offset: start 1000 and end 1256 give 255, and an empty or reversed
  // window gives 0.
  const std::uint64_t last = end > start ? end - start - 1 : 0;
  const std::uint64_t max_offset =
      std::min<std::uint64_t>(last, std::numeric_limits<std::uint32_t>::max());
  while (next_ < breakpoints_.size()) {
    const AutomationBreakpoint& breakpoint = breakpoints_[next_];
    if (breakpoint.sample >= end) return false;
    if (out.full()) return true;
    // A breakpoint left before start gets offset 0 instead of wrapping; sample 1010 with start
    // 1000 gets 10.
    const std::uint64_t offset =
        breakpoint.sample <= start ? 0 : std::min(breakpoint.sample - start, max_offset);
    out.append(breakpoint, breakpoint.sample, static_cast<std::uint32_t>(offset));
    ++next_;
  }
  return false;
}

void AutomationPlayer::index_targets() {
  // What tells one lane from another: the playback order's key without the sample.
  const auto target_of = [this](std::uint32_t index) {
    const AutomationSortKey key = automation_sort_key(breakpoints_[index]);
    return std::tuple(std::get<1>(key), std::get<2>(key), std::get<3>(key), std::get<4>(key));
  };
  // by_target_ holds indices into breakpoints_; after the sort each lane's breakpoints sit
  // together.
  by_target_.resize(breakpoints_.size());
  for (std::uint32_t i = 0; i < by_target_.size(); ++i)
    by_target_[i] = i;
  // Stable: a group keeps the timeline order the breakpoints come in.
  std::stable_sort(by_target_.begin(), by_target_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return target_of(a) < target_of(b); });
  // Lane g spans by_target_[target_starts_[g]] up to target_starts_[g + 1]; the final entry equals
  // the size, so with no breakpoints the list is {0}, has no lanes and is not rebuilt again.
  target_starts_.clear();
  for (std::uint32_t i = 0; i < by_target_.size(); ++i) {
    if (i == 0 || target_of(by_target_[i]) != target_of(by_target_[i - 1])) {
      target_starts_.push_back(i);
    }
  }
  target_starts_.push_back(static_cast<std::uint32_t>(by_target_.size()));
}

// lane is an in/out cursor: on true it stays at the lane whose breakpoint did not fit, so the next
// call resumes there. Lanes with nothing before the position are skipped.
bool AutomationPlayer::chase(std::uint64_t position, AutomationPointList& out, std::size_t& lane) {
  if (target_starts_.empty()) index_targets();
  for (; lane + 1 < target_starts_.size(); ++lane) {
    const LaneAt at = lane_at(lane, position);
    if (!at.held) continue;
    if (!out.append(*at.breakpoint, at.breakpoint->sample, 0)) return true;
  }
  return false;
}

// Appends one entry per lane, including lanes whose held flag is false.
void AutomationPlayer::lanes_at(std::uint64_t position, std::vector<LaneAt>& out) {
  if (target_starts_.empty()) index_targets();
  for (std::size_t group = 0; group + 1 < target_starts_.size(); ++group) {
    out.push_back(lane_at(group, position));
  }
}

// For lane samples 10 and 50 at position 50, due points at 50 and the breakpoint at 10 is returned
// as held; at position 5 the first breakpoint comes back unheld.
AutomationPlayer::LaneAt AutomationPlayer::lane_at(std::size_t group,
                                                   std::uint64_t position) const {
  const auto first = by_target_.begin() + target_starts_[group];
  const auto last = by_target_.begin() + target_starts_[group + 1];
  const auto due = std::partition_point(
      first, last, [&](std::uint32_t index) { return breakpoints_[index].sample < position; });
  if (due == first) return {&breakpoints_[*first], false};
  return {&breakpoints_[*(due - 1)], true};
}

// NaN passes through; otherwise 0..1 maps linearly to -1..1, so 0.25 gives -0.5 and values outside
// are clamped first.
float automation_value_to_pan(float value) {
  if (std::isnan(value)) return value;
  return std::clamp(value, 0.0f, 1.0f) * 2.0f - 1.0f;
}

float automation_value_to_gain_db(float value) {
  return static_cast<float>(fader_to_gain_db(static_cast<double>(value)));
}

}  // namespace daw::scheduler

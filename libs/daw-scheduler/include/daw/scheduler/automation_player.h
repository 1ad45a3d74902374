#pragma once

// Plays compiled automation breakpoints: keeps them in timeline order and hands out, for each
// processing window, the ones that fall inside it with their frame offsets. The engine thread
// turns them into audio commands each turn; offline mixdown applies them to its own graph.
// Nothing here locks; advancing allocates nothing once the output list is warm.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/core/saturating.h"
#include "daw/scheduler/automation_breakpoint.h"

namespace daw::scheduler {

// Breakpoints handed out per engine turn at most.
inline constexpr std::size_t kMaxAutomationPointsPerTurn = 4096;

// Playback order: sample, kind, runtime id, location rank, parameter id.
bool automation_breakpoint_before(const AutomationBreakpoint& a, const AutomationBreakpoint& b);

// Stable sort into playback order.
void sort_automation_breakpoints_in_place(std::vector<AutomationBreakpoint>& breakpoints);

// A copy in playback order, with every plug-in parameter breakpoint moved earlier by its
// instance's latency (saturating at sample 0) so the parameter change lines up with the
// delayed audio. `latency_of` maps a runtime id to samples (a DelayCompensationTable serves).
template <typename LatencyLookup>
requires std::invocable<const LatencyLookup&, std::uint64_t> std::vector<AutomationBreakpoint>
sort_automation_breakpoints(std::span<const AutomationBreakpoint> breakpoints,
                            const LatencyLookup& latency_of) {
  std::vector<AutomationBreakpoint> sorted(breakpoints.begin(), breakpoints.end());
  for (AutomationBreakpoint& breakpoint : sorted) {
    if (breakpoint.target.kind != AutomationTargetKind::PluginParam) continue;
    const std::uint64_t latency =
        static_cast<std::uint32_t>(latency_of(breakpoint.target.instrument_id));
    breakpoint.sample = saturating_sub(breakpoint.sample, latency);
  }
  sort_automation_breakpoints_in_place(sorted);
  return sorted;
}

// One breakpoint handed out for a window.
struct AutomationPointEvent {
  AutomationBreakpoint breakpoint;
  std::uint64_t position = 0;      // timeline sample
  std::uint32_t frame_offset = 0;  // within the window

  bool operator==(const AutomationPointEvent&) const = default;
};

// Caller-owned output of AutomationPlayer::advance with a fixed maximum length. Its slots live
// as long as the list, so copying a breakpoint in reuses the slot's text storage: once every
// slot has held an id as long as the longest one, appending allocates nothing.
class AutomationPointList {
 public:
  // Text room reserved per slot up front; enough for the usual id texts (UUIDs).
  static constexpr std::size_t kReservedIdLength = 40;

  explicit AutomationPointList(std::size_t max_length = kMaxAutomationPointsPerTurn);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t max_length() const { return slots_.size(); }
  bool full() const { return size_ == slots_.size(); }

  const AutomationPointEvent& operator[](std::size_t index) const { return slots_[index]; }
  std::span<const AutomationPointEvent> events() const { return {slots_.data(), size_}; }
  auto begin() const { return slots_.begin(); }
  auto end() const { return slots_.begin() + static_cast<std::ptrdiff_t>(size_); }

  // Forgets the events; slots and their storage stay.
  void clear() { size_ = 0; }

  // False (and nothing stored) when the list is full.
  bool append(const AutomationBreakpoint& breakpoint, std::uint64_t position,
              std::uint32_t frame_offset);

 private:
  std::vector<AutomationPointEvent> slots_;
  std::size_t size_ = 0;
};

class AutomationPlayer {
 public:
  AutomationPlayer() = default;

  // Takes breakpoints already in playback order (see sort_automation_breakpoints) and seeks.
  void load(std::vector<AutomationBreakpoint> sorted, std::uint64_t position);

  // The next breakpoint handed out is the first at or after `position`.
  void seek(std::uint64_t position);

  // Appends the breakpoints of the window [start, end) that are still due, including late ones
  // (before start, at offset 0), until the list is full. Offsets are clamped into the window.
  // True when the list filled before the window's last breakpoint: the caller takes the list
  // and asks again for the same window, so that nothing is left for a later one (and late).
  bool advance(std::uint64_t start, std::uint64_t end, AutomationPointList& out);

  // Appends, at offset 0, the value each target's lane holds at `position`: its last
  // breakpoint before it. A target whose first breakpoint lies at or after `position` has no
  // value there yet and is left out. Starts at lane `lane` and leaves it at the first lane not
  // yet appended. True when the list filled first: the caller takes the list and asks again
  // with the same `lane`, so that no lane loses its value. Does not move the player.
  bool chase(std::uint64_t position, AutomationPointList& out, std::size_t& lane);

  // Every lane at `position`: the breakpoint whose value it holds there (its last before it,
  // `held`), or for a lane with no value there yet its first, which only names the target.
  // Does not move the player.
  struct LaneAt {
    const AutomationBreakpoint* breakpoint = nullptr;
    bool held = false;
  };
  void lanes_at(std::uint64_t position, std::vector<LaneAt>& out);

  std::span<const AutomationBreakpoint> breakpoints() const { return breakpoints_; }
  std::size_t next_index() const { return next_; }

 private:
  // The breakpoints' indices grouped by target, each group in timeline order, built on the
  // first chase after a load (offline renders never chase).
  void index_targets();
  // Group `group`'s lane at `position` (the groups are indexed).
  LaneAt lane_at(std::size_t group, std::uint64_t position) const;

  std::vector<AutomationBreakpoint> breakpoints_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> by_target_;
  // Group i is [starts[i], starts[i + 1]); empty until indexed.
  std::vector<std::uint32_t> target_starts_;
};

// Normalized automation value to pan in [-1, 1]: 0 is hard left, 0.5 centre, 1 hard right.
// NaN stays NaN.
float automation_value_to_pan(float value);

// Normalized automation value to gain in dB along the fader's scale (-infinity at 0).
float automation_value_to_gain_db(float value);

}  // namespace daw::scheduler

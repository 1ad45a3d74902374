#pragma once

// Whether a recompiled automation breakpoint list differs from the installed one, so the
// runtime compile can leave an unchanged player alone.

#include <map>
#include <span>
#include <string>
#include <vector>

#include "daw/scheduler/automation_breakpoint.h"

namespace korvanel::item_steps {

// Same sample, same value as floats (a NaN equals nothing, +0 equals -0), same kind, and the
// fields that kind addresses: track id text and node for the mixer kinds (with the return slot
// for sends), instance, slot place and parameter for the plug-in kinds, where the index counts
// only off the instrument place. Nothing else of the target is compared.
bool automation_breakpoint_eq(const daw::scheduler::AutomationBreakpoint& a,
                              const daw::scheduler::AutomationBreakpoint& b);

// Equal lengths and equal breakpoints position by position.
bool automation_breakpoint_list_eq(std::span<const daw::scheduler::AutomationBreakpoint> a,
                                   std::span<const daw::scheduler::AutomationBreakpoint> b);

// Breakpoints by automation clip id: the same ids, pair by pair in key order, with equal lists.
using ClipBreakpoints = std::map<std::string, std::vector<daw::scheduler::AutomationBreakpoint>>;
bool clip_breakpoints_eq(const ClipBreakpoints& a, const ClipBreakpoints& b);

}  // namespace korvanel::item_steps

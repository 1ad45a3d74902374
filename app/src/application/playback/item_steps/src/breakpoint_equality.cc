/*
 * Compares scheduler automation breakpoints for equality. Two breakpoints match when their sample,
 * value and target agree. Lists match element by element in order, and clip maps match key by key
 * in iteration order with equal lists. Which target fields count depends on the target kind.
 */
#include "korvanel/item_steps/breakpoint_equality.h"

#include <cstddef>

namespace korvanel::item_steps {

using daw::scheduler::AutomationBreakpoint;
using daw::scheduler::AutomationBreakpointTarget;
using daw::scheduler::AutomationTargetKind;

namespace {

bool same_plugin_slot(const AutomationBreakpointTarget& a, const AutomationBreakpointTarget& b) {
  if (a.instrument_id != b.instrument_id || a.slot_kind != b.slot_kind) return false;
  // The instrument place holds one plug-in; its index means nothing.
  return a.slot_kind == daw::scheduler::kPluginSlotInstrument || a.slot_index == b.slot_index;
}

// Send and send-trim also compare the return index, then fall through to the mixer check of track
// and node. Plug-in kinds ignore track and node and compare the slot instead, and parameter
// targets also need the same parameter id.
bool same_target(const AutomationBreakpointTarget& a, const AutomationBreakpointTarget& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case AutomationTargetKind::Send:
    case AutomationTargetKind::SendTrim:
      if (a.return_index != b.return_index) return false;
      [[fallthrough]];
    case AutomationTargetKind::Gain:
    case AutomationTargetKind::Pan:
    case AutomationTargetKind::Mute:
    case AutomationTargetKind::GainTrim:
      return a.track_id == b.track_id && a.node_id == b.node_id;
    case AutomationTargetKind::PluginParam:
      return a.param_id == b.param_id && same_plugin_slot(a, b);
    case AutomationTargetKind::PluginBypass:
      return same_plugin_slot(a, b);
  }
  // Reached for any kind the switch does not list.
  return false;
}

}  // namespace

bool automation_breakpoint_eq(const AutomationBreakpoint& a, const AutomationBreakpoint& b) {
  // Float comparison: NaN is unequal to itself and the two zeros are equal.
  return a.sample == b.sample && a.value == b.value && same_target(a.target, b.target);
}

bool automation_breakpoint_list_eq(std::span<const AutomationBreakpoint> a,
                                   std::span<const AutomationBreakpoint> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!automation_breakpoint_eq(a[i], b[i])) return false;
  }
  return true;
}

bool clip_breakpoints_eq(const ClipBreakpoints& a, const ClipBreakpoints& b) {
  if (a.size() != b.size()) return false;
  // Walks both maps in step. Since the sizes already match, reaching a's end also ends b, and keys
  // must line up in the same order.
  for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
    if (left->first != right->first) return false;
    if (!automation_breakpoint_list_eq(left->second, right->second)) return false;
  }
  return true;
}

}  // namespace korvanel::item_steps

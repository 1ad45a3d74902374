/*
 * Turns one automation value into the action that applies it. Gain and pan targets become a volume
 * or pan action on the track's node from the context's map. Plug-in parameter targets become a
 * parameter action on the slot that the context's lookup returns. Every other kind gives none.
 */
#include "korvanel/item_steps/automation_action.h"

#include "daw/scheduler/automation_player.h"

namespace korvanel::item_steps {

namespace kind = project::automation_kind;

std::optional<AutomationAction> apply_automation_values(const AutomationContext& context,
                                                        const project::AutomationTarget& target,
                                                        float value) {
  if (target.kind == kind::kGain || target.kind == kind::kPan) {
    const auto node = context.track_nodes.find(std::string_view(target.track_id));
    // A track with no node in the map gives no action for either gain or pan.
    if (node == context.track_nodes.end()) return std::nullopt;
    if (target.kind == kind::kGain) {
      return NodeVolumeAction{target.track_id, node->second,
                              daw::scheduler::automation_value_to_gain_db(value)};
    }
    return NodePanAction{target.track_id, node->second,
                         daw::scheduler::automation_value_to_pan(value)};
  }
  if (target.kind == kind::kPluginParam) {
    if (!target.param_id || !context.find_plugin_slot) return std::nullopt;
    const std::optional<PluginSlotRef> slot = context.find_plugin_slot(target);
    if (!slot) return std::nullopt;
    return PluginParameterAction{*slot, *target.param_id, value};
  }
  return std::nullopt;
}

}  // namespace korvanel::item_steps

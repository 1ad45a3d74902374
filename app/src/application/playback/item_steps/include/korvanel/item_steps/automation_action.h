#pragma once

// The engine's automation step, one lane value at a time: which mixer node or plug-in
// parameter a value drives and with what. The engine turns the decided action into its audio
// command; nothing here knows the command type.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvanel/project/automation_target.h"

namespace korvanel::item_steps {

// A plug-in slot as the engine addresses it: the slot's two index bytes and the runtime id
// of the instance in it.
struct PluginSlotRef {
  std::array<std::uint8_t, 2> index{};
  std::uint64_t instance_id = 0;
  bool operator==(const PluginSlotRef&) const = default;
};

// What the engine knows when it applies automation: the mixer node of each track, ordered by
// track id, and where a plug-in parameter target's plug-in sits (none when it is not on the
// target's track). The engine owns it and rebuilds it on each runtime compile.
struct AutomationContext {
  std::map<std::string, std::uint64_t, std::less<>> track_nodes;
  std::function<std::optional<PluginSlotRef>(const project::AutomationTarget&)> find_plugin_slot;
};

// Set a track node's volume. The track id points into the target the action came from, for
// the command builders that address a track's input node by key.
struct NodeVolumeAction {
  std::string_view track_id;
  std::uint64_t node_id = 0;
  float gain_db = 0.0f;
  bool operator==(const NodeVolumeAction&) const = default;
};

struct NodePanAction {
  std::string_view track_id;
  std::uint64_t node_id = 0;
  float pan = 0.0f;  // -1 hard left, 1 hard right
  bool operator==(const NodePanAction&) const = default;
};

// The value goes to the plug-in unchanged (normalized).
struct PluginParameterAction {
  PluginSlotRef slot;
  std::uint32_t param_id = 0;
  float value = 0.0f;
  bool operator==(const PluginParameterAction&) const = default;
};

using AutomationAction = std::variant<NodeVolumeAction, NodePanAction, PluginParameterAction>;

// By the target's kind, byte for byte: "gain" and "pan" for a track the context knows,
// "pluginParam" with a parameter id whose slot the context finds. Anything else drives
// nothing. Allocates nothing; the context's lookup runs on the caller's thread.
std::optional<AutomationAction> apply_automation_values(const AutomationContext& context,
                                                        const project::AutomationTarget& target,
                                                        float value);

}  // namespace korvanel::item_steps

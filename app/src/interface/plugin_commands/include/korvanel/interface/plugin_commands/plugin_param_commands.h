#pragma once

// The page's reads of a live instance's parameters, over the parameter registry:
//   plugin_instance_list_params {instanceId}       -> [PluginParamInfo, ...]
//   plugin_instance_get_param_values {instanceId}  -> [{"paramId","normalizedValue","fromHost"}]
// Both in descriptor order; an instance the registry does not hold answers [].

#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_info.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/protocol/engine_event_payloads.h"

namespace korvanel::interface::plugin_commands {

daw::Result<std::vector<daw::plugin::PluginParamInfo>> list_params_command(
    plugin_instances::PluginParamRegistry& registry, std::string instance_id);
daw::Result<std::vector<protocol::PluginParamValue>> get_param_values_command(
    plugin_instances::PluginParamRegistry& registry, std::string instance_id);

inline constexpr auto kPluginInstanceListParams =
    dispatch::sync_command("plugin_instance_list_params", &list_params_command,
                           dispatch::state<plugin_instances::PluginParamRegistry>("paramRegistry"),
                           dispatch::arg<std::string>("instanceId"));

inline constexpr auto kPluginInstanceGetParamValues =
    dispatch::sync_command("plugin_instance_get_param_values", &get_param_values_command,
                           dispatch::state<plugin_instances::PluginParamRegistry>("paramRegistry"),
                           dispatch::arg<std::string>("instanceId"));

}  // namespace korvanel::interface::plugin_commands

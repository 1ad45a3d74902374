/*
 * Forwards each of the page's two parameter reads unchanged to its helper in plugin_instances,
 * passing the registry and the instance id; whatever that helper answers, list or error, comes
 * back as is.
 */
#include "korvanel/interface/plugin_commands/plugin_param_commands.h"

namespace korvanel::interface::plugin_commands {

daw::Result<std::vector<daw::plugin::PluginParamInfo>> list_params_command(
    plugin_instances::PluginParamRegistry& registry, std::string instance_id) {
  return plugin_instances::list_plugin_params(registry, instance_id);
}

daw::Result<std::vector<protocol::PluginParamValue>> get_param_values_command(
    plugin_instances::PluginParamRegistry& registry, std::string instance_id) {
  return plugin_instances::get_plugin_param_values(registry, instance_id);
}

}  // namespace korvanel::interface::plugin_commands

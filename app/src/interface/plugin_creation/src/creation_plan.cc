// The plan of a creation: the duplicate rules by slot kind, and the instances a creation
// replaces (an instrument created again takes its chains with it), with the text ids the
// registries know them by.

#include <string>
#include <variant>

#include "korvanel/interface/plugin_creation/plugin_instance_create.h"

namespace korvanel::interface::plugin_creation {
namespace {

std::optional<std::string> known_text_id(std::uint64_t runtime_id,
                                         infra::plugin::PluginWindowRegistry& windows,
                                         plugin_instances::PluginParamRegistry& params) {
  if (auto entry = windows.get_entry(runtime_id)) return entry->instance_id;
  if (auto entry = params.entry(runtime_id)) return entry->instance_id;
  return std::nullopt;
}

}  // namespace

daw::Result<PluginCreationPlan> plan_plugin_instance_creation(
    plugin_instances::PluginInstanceMap& instances, std::uint64_t runtime_id,
    std::string_view slot, std::string_view instance_id,
    infra::plugin::PluginWindowRegistry& windows, plugin_instances::PluginParamRegistry& params) {
  auto registered = instances.has_entry(runtime_id);
  if (!registered) return daw::fail(registered.error());
  auto placement = instances.placement_of(runtime_id);
  if (!placement) return daw::fail(placement.error());

  if (slot == kSlotMidiProcessor || slot == kSlotInsert) {
    if (*registered) {
      return daw::fail("plugin instance id is already registered: " + std::string(instance_id));
    }
  } else if (slot == kSlotInstrument) {
    if (!std::holds_alternative<plugin_instances::placement::Owner>(*placement)) {
      return daw::fail("plugin instance id is already owned by a chain slot: " +
                       std::string(instance_id));
    }
  }

  PluginCreationPlan plan;
  std::vector<std::uint64_t> ids = plugin_instances::instance_ids(*placement, runtime_id);
  plan.replaced_ids = ids;
  for (const std::uint64_t id : ids) plan.slots.emplace_back(id, known_text_id(id, windows, params));
  plan.runtime_ids = std::move(ids);
  return plan;
}

}  // namespace korvanel::interface::plugin_creation

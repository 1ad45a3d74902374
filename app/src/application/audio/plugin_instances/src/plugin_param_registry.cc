/*
 * Holds one shared entry per 64-bit key, tying an instance's parameter descriptors to its value
 * store and optional gesture queue, behind a lock that yields nothing when poisoned. Readers get
 * shared pointers or copied lists, so an entry stays usable after it is unregistered for as long
 * as a holder keeps it. The free functions turn an instance id string into the key with
 * runtime_id_from_str and read values by descriptor index.
 */
#include "korvanel/plugin_instances/plugin_param_registry.h"

#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/runtime_id.h"

namespace korvanel::plugin_instances {

PluginParamEntry::PluginParamEntry(std::string id,
                                   std::vector<daw::plugin::PluginParamInfo> descriptors,
                                   std::shared_ptr<daw::plugin::ParamValueBuffer> values,
                                   std::shared_ptr<daw::plugin::ParamGestureQueue> marks)
    : instance_id(std::move(id)),
      params(std::move(descriptors)),
      store(std::move(values)),
      gestures(std::move(marks)),
      change_snapshot(store->change_count()) {}

void PluginParamRegistry::register_instance(
    std::uint64_t key, std::string instance_id,
    std::shared_ptr<daw::plugin::ParamValueBuffer> store,
    std::vector<daw::plugin::PluginParamInfo> params,
    std::shared_ptr<daw::plugin::ParamGestureQueue> gestures) {
  // The entry constructor reads store->change_count(), so a null store must not get that far.
  if (store == nullptr) daw::fatal("plugin parameter entry without a value store");
  auto entry = std::make_shared<PluginParamEntry>(std::move(instance_id), std::move(params),
                                                  std::move(store), std::move(gestures));
  // A second registration under the same key replaces the entry. With a poisoned lock the new
  // entry is dropped.
  if (auto entries = entries_.lock()) (**entries)[key] = std::move(entry);
}

std::optional<std::string> PluginParamRegistry::unregister(std::uint64_t key) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  const auto found = (*entries)->find(key);
  if (found == (*entries)->end()) return std::nullopt;
  // Copied before erase, since erasing may release the last reference to the entry.
  std::string instance_id = found->second->instance_id;
  (*entries)->erase(found);
  return instance_id;
}

void PluginParamRegistry::clear() {
  entries_.lock_ignoring_poison()->clear();
}

SharedPluginParamEntry PluginParamRegistry::entry(std::uint64_t key) const {
  auto entries = entries_.lock();
  if (!entries) return nullptr;
  const auto found = (*entries)->find(key);
  // Hands out the shared pointer, so the caller keeps the entry alive even if it is unregistered
  // meanwhile.
  return found == (*entries)->end() ? nullptr : found->second;
}

// Copies the pointers under the lock so callers iterate without holding it. A sink called during a
// drain may therefore unregister instances.
std::vector<SharedPluginParamEntry> PluginParamRegistry::entries() const {
  std::vector<SharedPluginParamEntry> all;
  auto entries = entries_.lock();
  if (!entries) return all;
  all.reserve((*entries)->size());
  for (const auto& [key, entry] : **entries)
    all.push_back(entry);
  return all;
}

std::vector<daw::plugin::PluginParamInfo> list_plugin_params(const PluginParamRegistry& registry,
                                                             std::string_view instance_id) {
  const SharedPluginParamEntry entry = registry.entry(daw::runtime_id_from_str(instance_id));
  // A copy of the descriptors, or an empty list for an unknown id or a poisoned registry.
  return entry == nullptr ? std::vector<daw::plugin::PluginParamInfo>{} : entry->params;
}

std::vector<protocol::PluginParamValue> current_param_values(const PluginParamEntry& entry) {
  std::vector<protocol::PluginParamValue> values;
  values.reserve(entry.params.size());
  // Descriptor i pairs with store slot i. The param id comes from the descriptor, while the value
  // and changed flag come from the store, so descriptor order must follow the store's layout.
  for (std::size_t i = 0; i < entry.params.size(); ++i) {
    values.push_back({entry.params[i].param_id, entry.store->get(i), entry.store->is_changed(i)});
  }
  return values;
}

std::vector<protocol::PluginParamValue> get_plugin_param_values(const PluginParamRegistry& registry,
                                                                std::string_view instance_id) {
  const SharedPluginParamEntry entry = registry.entry(daw::runtime_id_from_str(instance_id));
  if (entry == nullptr) return {};
  // The page's read marks every value as the host's, whichever side wrote it last; only the
  // change events carry the store's own flag.
  std::vector<protocol::PluginParamValue> values = current_param_values(*entry);
  // Overwrites the flag current_param_values took from the store.
  for (protocol::PluginParamValue& value : values) value.from_host = true;
  return values;
}

}  // namespace korvanel::plugin_instances

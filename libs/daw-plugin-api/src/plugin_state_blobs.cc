/*
 * Restores saved state. A component blob goes into one bundle along with any controller blob, a
 * lone controller blob is set by itself, and with no blobs the call succeeds without touching the
 * plug-in.
 */
#include "daw/plugin_api/plugin_state_blobs.h"

namespace daw::plugin {

Expected<void, PluginError> apply_plugin_state_blobs(
    PluginInstance& instance, const std::optional<std::vector<std::uint8_t>>& component,
    const std::optional<std::vector<std::uint8_t>>& controller) {
  if (component) return instance.restore_state_bundle(PluginStateBundle{*component, controller});
  if (controller) return instance.set_controller_state(*controller);
  return {};
}

}  // namespace daw::plugin

#pragma once

// The one routine through which every new instance, live or offline, receives the state its
// plug-in slot saved: the component state and the controller state, each optional.

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/core/expected.h"
#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_instance.h"

namespace daw::plugin {

// With a component state: one restore_state_bundle carrying both states, so that the
// controller sees the component's state first. With only a controller state:
// set_controller_state. With neither: success without a call. The instance's error is
// answered unchanged.
Expected<void, PluginError> apply_plugin_state_blobs(
    PluginInstance& instance, const std::optional<std::vector<std::uint8_t>>& component,
    const std::optional<std::vector<std::uint8_t>>& controller);

}  // namespace daw::plugin

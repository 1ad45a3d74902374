#pragma once

// The reply of plugin_instance_get_state_bundle: a live instance's component state and its
// edit controller's state, both as padded standard Base64. An empty component state is the
// empty text; a controller without a state of its own, or with an empty one, gives null.

#include <optional>
#include <string>

#include "daw/core/json/record.h"

namespace korvanel::protocol {

struct PluginStateBundleReply {
  std::string state_base64;
  std::optional<std::string> controller_state_base64;
  bool operator==(const PluginStateBundleReply&) const = default;
};

constexpr auto json_record(PluginStateBundleReply*) {
  using daw::json::field;
  using R = PluginStateBundleReply;
  return daw::json::record<R>("PluginStateBundleReply", field("stateBase64", &R::state_base64),
                              field("controllerStateBase64", &R::controller_state_base64));
}

}  // namespace korvanel::protocol

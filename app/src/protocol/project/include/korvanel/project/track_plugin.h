#pragma once

// One plug-in slot of a track or bus: the class it holds, the plug-in's saved state (Base64
// text, kept as text and never decoded here), the bypass switch and the names shown for it.

#include <optional>
#include <string>

#include "daw/core/json/enumeration.h"
#include "daw/plugin_api/plugin_identifier.h"

namespace korvanel::project {

struct TrackPlugin {
  std::string id;
  daw::plugin::PluginIdentifier identifier;
  std::optional<std::string> state_base64;
  std::optional<std::string> controller_state_base64;
  bool bypassed = false;
  std::optional<std::string> display_name;
  std::optional<std::string> plugin_name;
  std::optional<std::string> vendor_name;
  bool operator==(const TrackPlugin&) const = default;
};

constexpr auto json_record(TrackPlugin*) {
  using daw::json::field;
  return daw::json::record<TrackPlugin>(
      "TrackPlugin", field("id", &TrackPlugin::id), field("identifier", &TrackPlugin::identifier),
      field("stateBase64", &TrackPlugin::state_base64).or_default().skip_if_none(),
      field("controllerStateBase64", &TrackPlugin::controller_state_base64)
          .or_default()
          .skip_if_none(),
      field("bypassed", &TrackPlugin::bypassed).or_default(),
      field("displayName", &TrackPlugin::display_name).or_default().skip_if_none(),
      field("pluginName", &TrackPlugin::plugin_name).or_default().skip_if_none(),
      field("vendorName", &TrackPlugin::vendor_name).or_default().skip_if_none());
}

}  // namespace korvanel::project

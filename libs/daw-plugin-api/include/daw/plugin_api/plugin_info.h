#pragma once

// What a scan learns about one plug-in class (`PluginInfo`, with its `PluginCapabilities`) and
// what the page is told about one parameter of a live instance (`PluginParamInfo`).
//
// JSON: PluginInfo {"identifier", "name", "vendor", "version", "category", "isInstrument",
// "capabilities"} or the array of its values; only the first three are required, and
// "capabilities" is written only when it holds something. PluginCapabilities writes each key
// only when it differs from its default, so the empty value is "{}". PluginParamInfo is
// written with all six keys and never read back by the system.

#include <cstdint>
#include <string>

#include "daw/core/json/record.h"
#include "daw/plugin_api/plugin_identifier.h"

namespace daw::plugin {

// ARA support and bus counts. `probed` says the counts came from a created and initialised
// component rather than from static metadata.
struct PluginCapabilities {
  bool ara = false;
  bool probed = false;
  std::uint16_t event_input_buses = 0;
  std::uint16_t event_output_buses = 0;
  std::uint16_t audio_input_buses = 0;
  std::uint16_t audio_output_buses = 0;

  // Every field at its default.
  bool empty() const { return *this == PluginCapabilities{}; }
  bool operator==(const PluginCapabilities&) const = default;
};

constexpr auto json_record(PluginCapabilities*) {
  using daw::json::field;
  using C = PluginCapabilities;
  return daw::json::record<C>(
      "PluginCapabilities", field("ara", &C::ara).or_default().skip_if_default(),
      field("probed", &C::probed).or_default().skip_if_default(),
      field("eventInputBuses", &C::event_input_buses).or_default().skip_if_default(),
      field("eventOutputBuses", &C::event_output_buses).or_default().skip_if_default(),
      field("audioInputBuses", &C::audio_input_buses).or_default().skip_if_default(),
      field("audioOutputBuses", &C::audio_output_buses).or_default().skip_if_default());
}

struct PluginInfo {
  PluginIdentifier identifier;
  std::string name;
  std::string vendor;
  std::string version;
  // Sub-category names joined by "|".
  std::string category;
  bool is_instrument = false;
  PluginCapabilities capabilities;

  bool operator==(const PluginInfo&) const = default;
};

constexpr auto json_record(PluginInfo*) {
  using daw::json::field;
  return daw::json::record<PluginInfo>(
      "PluginInfo", field("identifier", &PluginInfo::identifier), field("name", &PluginInfo::name),
      field("vendor", &PluginInfo::vendor), field("version", &PluginInfo::version).or_default(),
      field("category", &PluginInfo::category).or_default(),
      field("isInstrument", &PluginInfo::is_instrument).or_default(),
      field("capabilities", &PluginInfo::capabilities).or_default().skip_if_empty());
}

struct PluginParamInfo {
  std::uint32_t param_id = 0;
  std::string name;
  std::string unit;
  // Normalised to 0..1; a value that is not finite is written as null.
  float default_normalized = 0.0f;
  // 0 for a continuous parameter.
  std::uint32_t step_count = 0;
  bool can_automate = false;

  bool operator==(const PluginParamInfo&) const = default;
};

constexpr auto json_record(PluginParamInfo*) {
  using daw::json::field;
  using P = PluginParamInfo;
  return daw::json::record<P>(
      "PluginParamInfo", field("paramId", &P::param_id), field("name", &P::name),
      field("unit", &P::unit), field("defaultNormalized", &P::default_normalized),
      field("stepCount", &P::step_count), field("canAutomate", &P::can_automate));
}

}  // namespace daw::plugin

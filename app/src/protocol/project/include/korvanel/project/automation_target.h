#pragma once

// What an automation clip, an automation lane or a MIDI mapping drives. Every field is stored
// as given: the kind is free text, and a target that lacks a key its kind needs (or names a
// kind nobody understands) is kept and written back unchanged; it simply drives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/json/record.h"

namespace korvanel::project {

struct AutomationTarget {
  std::string track_id;
  std::string kind;
  std::optional<std::uint8_t> cc_number;
  std::optional<std::uint8_t> channel;
  std::optional<std::string> plugin_instance_id;
  std::optional<std::uint32_t> param_id;
  std::optional<std::string> label;
  std::optional<std::uint32_t> step_count;
  std::optional<std::string> send_target_bus_id;
  bool operator==(const AutomationTarget&) const = default;
};

// The kinds the playback compiler understands, compared byte for byte.
namespace automation_kind {
inline constexpr std::string_view kGain = "gain";
inline constexpr std::string_view kPan = "pan";
inline constexpr std::string_view kSend = "send";
inline constexpr std::string_view kMute = "mute";
inline constexpr std::string_view kGainTrim = "gainTrim";
inline constexpr std::string_view kSendTrim = "sendTrim";
inline constexpr std::string_view kPluginParam = "pluginParam";
inline constexpr std::string_view kPluginBypass = "pluginBypass";
inline constexpr std::string_view kMidiCc = "midiCc";
}  // namespace automation_kind

// The array form needs the two required values; the optional ones may be left off its end,
// and null stands for an absent value in every optional slot.
constexpr auto json_record(AutomationTarget*) {
  using daw::json::field;
  return daw::json::record<AutomationTarget>(
      "AutomationTarget", field("trackId", &AutomationTarget::track_id),
      field("kind", &AutomationTarget::kind),
      field("ccNumber", &AutomationTarget::cc_number).or_default().skip_if_none(),
      field("channel", &AutomationTarget::channel).or_default().skip_if_none(),
      field("pluginInstanceId", &AutomationTarget::plugin_instance_id).or_default().skip_if_none(),
      field("paramId", &AutomationTarget::param_id).or_default().skip_if_none(),
      field("label", &AutomationTarget::label).or_default().skip_if_none(),
      field("stepCount", &AutomationTarget::step_count).or_default().skip_if_none(),
      field("sendTargetBusId", &AutomationTarget::send_target_bus_id).or_default().skip_if_none());
}

}  // namespace korvanel::project

#pragma once

// One MIDI controller mapping as the project's "midiMappings" list and the page's mapping
// command carry it: which controller messages it reacts to, what it drives, and how the
// controller's position becomes a value. Definitions are stored exactly as read; whether one
// can be installed (a source and a target present, channel 1..16, controller 0..127) is
// decided when the engine installs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/midi/midi_mapping.h"
#include "korvanel/project/automation_target.h"

namespace korvanel::project {

// All channels, or one channel number as given (1 is the first MIDI channel).
struct MidiChannelSelector {
  std::optional<std::uint8_t> channel{};  // none: every channel

  static MidiChannelSelector all() { return {}; }
  static MidiChannelSelector only(std::uint8_t number) { return {number}; }
  bool is_all() const { return !channel.has_value(); }
  bool operator==(const MidiChannelSelector&) const = default;
};

}  // namespace korvanel::project

namespace daw::json {

// "all", or a channel number 0..255, with texts of its own for the two near misses.
template <>
struct Codec<korvanel::project::MidiChannelSelector> {
  static bool read(const Value& value, korvanel::project::MidiChannelSelector& out,
                   ReadContext& context);
  static void write(Writer& writer, const korvanel::project::MidiChannelSelector& value);
};

}  // namespace daw::json

namespace korvanel::project {

// A control change with the given controller number.
struct MidiMappingCc {
  std::uint8_t number = 0;
  bool operator==(const MidiMappingCc&) const = default;
};
constexpr auto json_record(MidiMappingCc*) {
  return daw::json::record<MidiMappingCc>("variant MidiMappingMessage::Cc",
                                          daw::json::field("number", &MidiMappingCc::number));
}

using MidiMappingMessage = std::variant<MidiMappingCc>;
constexpr auto json_tagged(MidiMappingMessage*) {
  return daw::json::tagged<MidiMappingMessage>("MidiMappingMessage", "type", {"cc"});
}

struct MidiMappingSource {
  std::optional<std::string> device_key;  // exact input port name; none: any control port
  MidiChannelSelector channel;
  MidiMappingMessage message;
  bool operator==(const MidiMappingSource&) const = default;
};

// An application command, passed to the page when the mapping fires.
struct MidiMappingCommandTarget {
  std::string command;
  bool operator==(const MidiMappingCommandTarget&) const = default;
};
constexpr auto json_record(MidiMappingCommandTarget*) {
  return daw::json::record<MidiMappingCommandTarget>(
      "variant MidiMappingTarget::Command",
      daw::json::field("command", &MidiMappingCommandTarget::command));
}

// A parameter that automation can drive as well.
struct MidiMappingParameterTarget {
  AutomationTarget parameter;
  bool operator==(const MidiMappingParameterTarget&) const = default;
};
constexpr auto json_record(MidiMappingParameterTarget*) {
  return daw::json::record<MidiMappingParameterTarget>(
      "variant MidiMappingTarget::Parameter",
      daw::json::field("parameter", &MidiMappingParameterTarget::parameter));
}

// A project macro; its values reach the page as macro intents.
struct MidiMappingMacroTarget {
  std::string macro_id;
  bool operator==(const MidiMappingMacroTarget&) const = default;
};
constexpr auto json_record(MidiMappingMacroTarget*) {
  return daw::json::record<MidiMappingMacroTarget>(
      "variant MidiMappingTarget::Macro",
      daw::json::field("macroId", &MidiMappingMacroTarget::macro_id));
}

using MidiMappingTarget =
    std::variant<MidiMappingCommandTarget, MidiMappingParameterTarget, MidiMappingMacroTarget>;
constexpr auto json_tagged(MidiMappingTarget*) {
  return daw::json::tagged<MidiMappingTarget>("MidiMappingTarget", "kind",
                                              {"command", "parameter", "macro"});
}

enum class MappingScope : std::uint8_t { global, project };

// "global" exactly; any other text is project.
MappingScope mapping_scope_from_text(std::string_view text);

struct MidiMappingDefinition {
  std::string id;
  std::optional<MidiMappingSource> source{};  // none: never installed
  std::optional<MidiMappingTarget> target{};  // none: never installed
  std::optional<std::string> takeover{};      // kept as given; see takeover_mode()
  std::optional<double> range_min{};          // none: 0
  std::optional<double> range_max{};          // none: 1
  std::optional<bool> invert{};               // none: false

  // The stored takeover text as a mode; none is pickup.
  daw::midi::TakeoverMode takeover_mode() const {
    return daw::midi::takeover_mode_from_text(takeover ? std::optional<std::string_view>(*takeover)
                                                       : std::nullopt);
  }
  bool operator==(const MidiMappingDefinition&) const = default;
};

// The device key is written even when absent (as null).
constexpr auto json_record(MidiMappingSource*) {
  using daw::json::field;
  using S = MidiMappingSource;
  return daw::json::record<S>("MidiMappingSource", field("deviceKey", &S::device_key),
                              field("channel", &S::channel), field("message", &S::message));
}

// The array form holds all seven values; absent ones are null there and left out of objects.
constexpr auto json_record(MidiMappingDefinition*) {
  using daw::json::field;
  using D = MidiMappingDefinition;
  return daw::json::record<D>(
      "MidiMappingDefinition", field("id", &D::id), field("source", &D::source).skip_if_none(),
      field("target", &D::target).skip_if_none(), field("takeover", &D::takeover).skip_if_none(),
      field("rangeMin", &D::range_min).skip_if_none(),
      field("rangeMax", &D::range_max).skip_if_none(), field("invert", &D::invert).skip_if_none());
}

}  // namespace korvanel::project

/*
 * Declares small test records and the JSON descriptors that map each one to keys. Every struct has
 * a constexpr json_record, json_enum or json_tagged overload that takes a null pointer of its type
 * and returns a description built from daw::json::record, enumeration or tagged. Field descriptors
 * chain rules such as or_default, a skip rule, alias or a codec. Record descriptors add rules for
 * the whole record, such as deny_unknown_keys or object_only. The structs default their equality,
 * so tests can compare a value read back with the one written.
 */
#pragma once

// Small records in the shapes the project and the command surface use, for the JSON facility's
// tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/any_value.h"
#include "daw/core/json/io.h"
#include "daw/core/json/kept_keys.h"

namespace json_test {

using daw::json::field;

struct MidiNote {
  std::string id;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  double start_beat = 0.0;
  double length_beats = 0.0;
  bool operator==(const MidiNote&) const = default;
};

// The unnamed pointer parameter only selects this overload by type. The members use snake_case and
// the keys use camelCase, so each field names its key explicitly.
constexpr auto json_record(MidiNote*) {
  return daw::json::record<MidiNote>(
      "MidiNote", field("id", &MidiNote::id), field("pitch", &MidiNote::pitch),
      field("velocity", &MidiNote::velocity), field("startBeat", &MidiNote::start_beat),
      field("lengthBeats", &MidiNote::length_beats));
}

struct MidiCcEvent {
  std::string id;
  double beat = 0.0;
  std::uint16_t value = 0;
  float gain = 0.0f;
  bool operator==(const MidiCcEvent&) const = default;
};

// Only gain is marked or_default here; id, beat and value carry no such rule.
constexpr auto json_record(MidiCcEvent*) {
  return daw::json::record<MidiCcEvent>(
      "MidiCcEvent", field("id", &MidiCcEvent::id), field("beat", &MidiCcEvent::beat),
      field("value", &MidiCcEvent::value), field("gain", &MidiCcEvent::gain).or_default());
}

enum class FadeCurve { linear, equal_power, exponential };
constexpr auto json_enum(FadeCurve*) {
  // The names are listed in the same order as the FadeCurve enumerators. Adding an enumerator
  // means adding its name at the same position.
  return daw::json::enumeration<FadeCurve>({"linear", "equalPower", "exponential"});
}

enum class ArrangementKind { main, scratch };
constexpr auto json_enum(ArrangementKind*) {
  return daw::json::enumeration<ArrangementKind>({"main", "scratch"});
}

// Optional members, defaults, skip rules, a list, a map, an enumeration.
struct ClipCcLane {
  std::string id;
  std::optional<std::string> label;
  bool hidden = false;
  std::vector<MidiCcEvent> events;
  // Declared without or_default or a skip rule, unlike the other optional member, label, which has
  // skip_if_none.
  std::optional<FadeCurve> curve;
  std::map<std::string, std::string> key_labels;
  // The initializer gives 0, but the descriptor's default factory gives 7. A value that came from
  // the key's default can therefore be told apart from one left by construction.
  std::size_t index = 0;
  bool operator==(const ClipCcLane&) const = default;
};

// hidden, events and keyLabels each pair or_default with a skip rule: skip_if_default for the
// flag, skip_if_empty for the list and the map.
constexpr auto json_record(ClipCcLane*) {
  return daw::json::record<ClipCcLane>(
      "ClipCcLane", field("id", &ClipCcLane::id), field("label", &ClipCcLane::label).skip_if_none(),
      field("hidden", &ClipCcLane::hidden).or_default().skip_if_default(),
      field("events", &ClipCcLane::events).or_default().skip_if_empty(),
      field("curve", &ClipCcLane::curve),
      field("keyLabels", &ClipCcLane::key_labels).or_default().skip_if_empty(),
      field("index", &ClipCcLane::index).with_codec<daw::json::UsizeCodec>().or_default([] {
        // index is read and written through UsizeCodec, and its default comes from this factory.
        return std::size_t{7};
      }));
}

// A key left out by a rule of the record's own: a port that is the default one.
struct PortChoice {
  std::string id;
  std::optional<std::string> port;
  bool operator==(const PortChoice&) const = default;
};

constexpr auto json_record(PortChoice*) {
  // The unary plus turns the captureless lambda into a plain function pointer for skip_if. The
  // predicate is true for nullopt and for the text default, and false for any other port name.
  return daw::json::record<PortChoice>(
      "PortChoice", field("id", &PortChoice::id),
      field("port", &PortChoice::port)
          .or_default()
          .skip_if(+[](const std::optional<std::string>& p) { return !p || *p == "default"; }));
}

// A record that refuses undeclared keys and accepts a former key name.
struct EngineConfig {
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_size;
  bool operator==(const EngineConfig&) const = default;
};

// alias gives sampleRate a second accepted key, rate. deny_unknown_keys is applied to the whole
// record after its fields are listed.
constexpr auto json_record(EngineConfig*) {
  return daw::json::record<EngineConfig>(
             "EngineConfig", field("sampleRate", &EngineConfig::sample_rate).alias("rate"),
             field("bufferSize", &EngineConfig::buffer_size))
      .deny_unknown_keys();
}

struct Play {
  bool operator==(const Play&) const = default;
};
// Play and Stop have no fields, so their records carry only a name.
constexpr auto json_record(Play*) {
  return daw::json::record<Play>("variant TransportCommand::Play");
}

struct Stop {
  bool operator==(const Stop&) const = default;
};
constexpr auto json_record(Stop*) {
  return daw::json::record<Stop>("variant TransportCommand::Stop");
}

struct Seek {
  double beats = 0.0;
  bool operator==(const Seek&) const = default;
};
constexpr auto json_record(Seek*) {
  return daw::json::record<Seek>("variant TransportCommand::Seek", field("beats", &Seek::beats));
}

struct SetLoopRange {
  double start = 0.0;
  double end = 0.0;
  bool enabled = false;
  bool operator==(const SetLoopRange&) const = default;
};
constexpr auto json_record(SetLoopRange*) {
  return daw::json::record<SetLoopRange>(
      "variant TransportCommand::SetLoopRange", field("start", &SetLoopRange::start),
      field("end", &SetLoopRange::end), field("enabled", &SetLoopRange::enabled));
}

using TransportCommand = std::variant<Play, Stop, Seek, SetLoopRange>;
// The tag key is type, and the names are listed in the same order as the variant's alternatives.
// Keep the two lists in step when adding a command.
constexpr auto json_tagged(TransportCommand*) {
  return daw::json::tagged<TransportCommand>("TransportCommand", "type",
                                             {"play", "stop", "seek", "setLoopRange"});
}

struct Vst3Identifier {
  std::string class_id;
  bool operator==(const Vst3Identifier&) const = default;
};
constexpr auto json_record(Vst3Identifier*) {
  return daw::json::record<Vst3Identifier>("variant PluginIdentifier::Vst3",
                                           field("classId", &Vst3Identifier::class_id));
}
using PluginIdentifier = std::variant<Vst3Identifier>;
// A variant with a single alternative is still tagged, here under the key format instead of type.
constexpr auto json_tagged(PluginIdentifier*) {
  return daw::json::tagged<PluginIdentifier>("PluginIdentifier", "format", {"vst3"});
}

// A record holding tagged values and an enumeration by name.
struct Slot {
  std::string id;
  PluginIdentifier plugin;
  ArrangementKind kind = ArrangementKind::main;
  // This is the only field of Slot with a skip rule; plugin and kind are always listed.
  std::optional<TransportCommand> command;
  bool operator==(const Slot&) const = default;
};
constexpr auto json_record(Slot*) {
  return daw::json::record<Slot>("Slot", field("id", &Slot::id), field("plugin", &Slot::plugin),
                                 field("kind", &Slot::kind),
                                 field("command", &Slot::command).skip_if_none());
}

// A record that keeps the keys it does not declare and writes them back after its own.
struct Binding {
  std::string id;
  bool enabled = true;
  // Receives the keys the record does not declare, through the Codec specialization at the end of
  // the file. It takes part in the defaulted equality, so two bindings with different kept keys
  // compare unequal.
  daw::json::KeptKeys extra;
  bool operator==(const Binding&) const = default;
};
// The factory for enabled returns true, matching the member initializer. object_only is applied to
// the whole record.
constexpr auto json_record(Binding*) {
  return daw::json::record<Binding>(
             "Binding", field("id", &Binding::id),
             field("enabled", &Binding::enabled).or_default([] { return true; }))
      .object_only();
}

}  // namespace json_test

// Specialized outside the namespace so that KeepingOtherKeys is given extra as the member that
// holds undeclared keys.
template <>
struct daw::json::Codec<json_test::Binding>
    : daw::json::KeepingOtherKeys<json_test::Binding, &json_test::Binding::extra> {};

/*
 * Builds the engine commands and mapping definitions that the MIDI mapping tests feed through
 * dispatch. `midi_in` wraps a channel short message (kind, two data values, channel) and a port
 * into a `MidiInput`, and the controller and note helpers fill in its kind. `cc_mapping` gives a
 * definition a controller source, and the three target helpers make its command, macro or
 * track-gain target. `project_entry` and `global_entry` tag a definition with the project or the
 * global scope. `payloads_of` then pulls one event kind back out of what a dispatch raised.
 */
#pragma once

// Incoming MIDI as the input callback sends it, mapping definitions as the page sends them,
// and the page events of one kind picked out of what a dispatch raised.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch_fixture.h"
#include "korvanel/project/midi_mapping_entry.h"
#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::runtime::testing {

using daw::midi::MidiShortMessageKind;

inline engine_command::MidiInput midi_in(std::string port, MidiShortMessageKind kind,
                                         std::uint8_t channel, std::uint8_t data1,
                                         std::uint16_t data2, MidiInputTime time = {}) {
  // The message's two data values follow its kind, and the channel sits beside them; `time`
  // defaults to a value-initialised `MidiInputTime`.
  return {std::move(port), daw::midi::ParsedMidiMessage::Channel{{kind, data1, data2}, channel},
          time};
}

inline engine_command::MidiInput cc_in(std::string port, std::uint8_t channel, std::uint8_t number,
                                       std::uint8_t value) {
  return midi_in(std::move(port), MidiShortMessageKind::ControlChange, channel, number, value);
}

inline engine_command::MidiInput note_on_in(std::string port, std::uint8_t channel,
                                            std::uint8_t pitch, std::uint8_t velocity) {
  return midi_in(std::move(port), MidiShortMessageKind::NoteOn, channel, pitch, velocity);
}

inline engine_command::MidiInput note_off_in(std::string port, std::uint8_t channel,
                                             std::uint8_t pitch) {
  // A note-off is always built with 0 as its second data value.
  return midi_in(std::move(port), MidiShortMessageKind::NoteOff, channel, pitch, 0);
}

// Only id, source and target are set. Range, invert and takeover keep the definition's defaults
// until a test assigns them.
inline project::MidiMappingDefinition cc_mapping(std::string id,
                                                 std::optional<std::string> device_key,
                                                 project::MidiChannelSelector channel,
                                                 std::uint8_t number,
                                                 project::MidiMappingTarget target) {
  project::MidiMappingDefinition definition;
  definition.id = std::move(id);
  // The tests pass `std::nullopt` as the device key for a mapping that listens on any port, and a
  // port name to limit it to that port.
  definition.source =
      project::MidiMappingSource{std::move(device_key), channel, project::MidiMappingCc{number}};
  definition.target = std::move(target);
  return definition;
}

inline project::MidiMappingTarget command_target(std::string command) {
  return project::MidiMappingCommandTarget{std::move(command)};
}

inline project::MidiMappingTarget macro_target(std::string macro_id) {
  return project::MidiMappingMacroTarget{std::move(macro_id)};
}

inline project::MidiMappingTarget gain_target(std::string track_id) {
  project::AutomationTarget target;
  target.track_id = std::move(track_id);
  // The parameter target names the track and the gain automation kind, so its current value is
  // asked for by that target.
  target.kind = std::string(project::automation_kind::kGain);
  return project::MidiMappingParameterTarget{std::move(target)};
}

inline project::MidiMappingEntry project_entry(project::MidiMappingDefinition definition) {
  // The "project-1" scope is what lets a project mapping outrank a global one on the same source.
  return {std::move(definition), "project-1"};
}

inline project::MidiMappingEntry global_entry(project::MidiMappingDefinition definition) {
  return {std::move(definition), "global"};
}

// The payloads of every raised event of kind `Event`, in order.
template <typename Event>
auto payloads_of(const std::vector<BackendEvent>& events) {
  // The element type is read from `Event::payload` through `declval`, so no `Event` is
  // constructed.
  std::vector<decltype(std::declval<Event>().payload)> found;
  for (const BackendEvent& event : events) {
    // `get_if` yields null for every other alternative, which skips events of other kinds.
    if (const auto* match = std::get_if<Event>(&event)) found.push_back(match->payload);
  }
  return found;
}

}  // namespace korvanel::runtime::testing

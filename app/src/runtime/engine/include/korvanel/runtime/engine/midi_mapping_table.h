#pragma once

// The engine's MIDI mapping table: the page's definitions installed as rows, and one incoming
// controller matched against them. Command rows fire on the message itself, once per rise
// through 64; parameter and macro rows leave their latest value for the turn to evaluate.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvanel/protocol/engine_event_payloads.h"
#include "korvanel/project/midi_mapping_entry.h"
#include "korvanel/runtime/engine/live_input_state.h"

namespace korvanel::runtime {

// The row a definition installs as; none for one that cannot take effect (no source, no
// target, a channel outside 1..16, a controller above 127).
std::optional<MidiMappingRow> midi_mapping_row_of(project::MidiMappingDefinition definition);

// Replaces the whole table: definitions that cannot take effect go, and so does a global one
// whose source a project-scoped one also names. Every row's state starts fresh.
void install_midi_mappings(MidiMappingRuntime& mappings,
                           std::vector<project::MidiMappingEntry> entries);

// Sustain, all sound off and all notes off reach the tracks even when mapped.
constexpr bool controller_always_continues(std::uint8_t number) {
  return number == 64 || number == 120 || number == 123;
}

struct MidiMappingMatch {
  bool matched = false;
  // Command rows that rose through 64, in table order.
  std::vector<protocol::MidiMappedCommandEvent> commands;
};

// One control change (channel 0-15) from a control port against every row, in table order.
MidiMappingMatch match_midi_mappings(MidiMappingRuntime& mappings, std::string_view port,
                                     std::uint8_t channel, std::uint8_t number, std::uint8_t value);

}  // namespace korvanel::runtime

/*
 * Converts project MIDI mapping definitions into runtime rows and matches incoming control changes
 * against them. Installing builds the rows, lets a project mapping shadow a global one on the same
 * source, and resets every per-row state to the new row count, since that state is indexed by row
 * position. Matching walks every row: a command row fires at once on an upward threshold crossing,
 * any other row leaves its latest value in pending for the turn to evaluate.
 */
#include "korvanel/runtime/engine/midi_mapping_table.h"

#include <utility>
#include <variant>

#include "korvanel/item_steps/midi_mapping_steps.h"

namespace korvanel::runtime {

namespace {

// A command row fires when its controller crosses from below this to it or above.
constexpr std::uint8_t kCommandThreshold = 64;

// A source is identified by device, channel and controller, each possibly absent.
item_steps::MappingSourceKey source_key(const MidiMappingRow& row) {
  return {row.device_key, row.channel, row.controller};
}

}  // namespace

std::optional<MidiMappingRow> midi_mapping_row_of(project::MidiMappingDefinition definition) {
  // A definition without a source or a target yields no row.
  if (!definition.source || !definition.target) return std::nullopt;
  project::MidiMappingSource& source = *definition.source;
  const std::optional<std::uint8_t> channel = source.channel.channel;
  // Project channels run 1 to 16; an absent channel means the row matches any channel.
  if (channel && (*channel < 1 || *channel > 16)) return std::nullopt;
  const std::uint8_t controller = std::get<project::MidiMappingCc>(source.message).number;
  if (controller > 127) return std::nullopt;

  MidiMappingRow row;
  row.takeover = definition.takeover_mode();
  // Unset bounds default to the full range 0.0 to 1.0.
  row.range = daw::midi::mapping_range_normalize(definition.range_min.value_or(0.0),
                                                 definition.range_max.value_or(1.0));
  row.invert = definition.invert.value_or(false);
  row.id = std::move(definition.id);
  row.device_key = std::move(source.device_key);
  // Stored 0-based to match the wire channel: project channel 10 becomes 9.
  if (channel) row.channel = static_cast<std::uint8_t>(*channel - 1);
  row.controller = controller;
  row.target = std::move(*definition.target);
  return row;
}

void install_midi_mappings(MidiMappingRuntime& mappings,
                           std::vector<project::MidiMappingEntry> entries) {
  struct Candidate {
    MidiMappingRow row;
    bool non_global = false;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(entries.size());
  for (project::MidiMappingEntry& entry : entries) {
    item_steps::RuntimeMidiMappingEntry runtime =
        item_steps::midi_mapping_entry_to_runtime(std::move(entry));
    if (auto row = midi_mapping_row_of(std::move(runtime.definition))) {
      candidates.push_back({std::move(*row), runtime.non_global});
    }
  }

  // A project's own mapping wins over a global one on the same source.
  std::vector<item_steps::MappingSourceKey> taken;
  for (const Candidate& candidate : candidates) {
    // Every project source is collected first, so the filter sees them all before any row is kept.
    if (candidate.non_global) taken.push_back(source_key(candidate.row));
  }
  std::vector<MidiMappingRow> rows;
  rows.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    if (item_steps::match_mapping_filter(taken, source_key(candidate.row), candidate.non_global)) {
      rows.push_back(std::move(candidate.row));
    }
  }

  mappings.rows = std::move(rows);
  // Per-row state is rebuilt at the new row count, and pending is cleared because its indices
  // referred to the old rows.
  mappings.last_command_values.assign(mappings.rows.size(), 0);
  mappings.takeover.assign(mappings.rows.size(), daw::midi::SoftTakeoverState{});
  mappings.pending.clear();
}

MidiMappingMatch match_midi_mappings(MidiMappingRuntime& mappings, std::string_view port,
                                     std::uint8_t channel, std::uint8_t number,
                                     std::uint8_t value) {
  MidiMappingMatch match;
  // Every matching row acts, so one message can feed several mappings.
  for (std::size_t i = 0; i < mappings.rows.size(); ++i) {
    const MidiMappingRow& row = mappings.rows[i];
    if (row.controller != number) continue;
    // A row without a device or channel accepts any port or channel.
    if (row.device_key && *row.device_key != port) continue;
    if (row.channel && *row.channel != channel) continue;
    // Set even for a command row that does not fire, so the message still counts as consumed.
    match.matched = true;
    if (const auto* command = std::get_if<project::MidiMappingCommandTarget>(&row.target)) {
      if (i >= mappings.last_command_values.size()) continue;
      // Example: values 30 then 70 fire; 70 then 100 do not; dropping to 10 then reaching 64 fires
      // again.
      const std::uint8_t previous = std::exchange(mappings.last_command_values[i], value);
      if (value >= kCommandThreshold && previous < kCommandThreshold) {
        match.commands.push_back({row.id, command->command});
      }
    } else {
      // The turn evaluates only the latest value of each row.
      mappings.pending[i] = value;
    }
  }
  return match;
}

}  // namespace korvanel::runtime

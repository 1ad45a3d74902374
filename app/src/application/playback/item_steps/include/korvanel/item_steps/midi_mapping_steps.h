#pragma once

// The engine's MIDI mapping update, one entry at a time: the runtime form of a page entry and
// the filter that lets a track-scoped mapping keep a controller that a global one also names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "korvanel/project/midi_mapping_entry.h"

namespace korvanel::item_steps {

struct RuntimeMidiMappingEntry {
  project::MidiMappingDefinition definition;
  bool non_global = false;  // the entry's scope was anything but "global"
  bool operator==(const RuntimeMidiMappingEntry&) const = default;
};

// Takes the definition over unchanged; the scope counts as global only when it is exactly
// the six bytes "global" (no case folding, no trimming) and is not kept.
RuntimeMidiMappingEntry midi_mapping_entry_to_runtime(project::MidiMappingEntry&& entry);

// What a compiled mapping listens to: the input port (none for every port), the channel
// (none for every channel) and the controller number. Equal when both parts are absent or
// both present and equal, byte for byte for the port.
struct MappingSourceKey {
  std::optional<std::string> port_name;
  std::optional<std::uint8_t> channel;
  std::uint8_t number = 0;
  bool operator==(const MappingSourceKey&) const = default;
};

// Whether a mapping stays: a non-global one always does; a global one is dropped when one of
// the taken keys equals its own.
bool match_mapping_filter(std::span<const MappingSourceKey> taken, const MappingSourceKey& source,
                          bool non_global);

}  // namespace korvanel::item_steps

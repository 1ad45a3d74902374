/*
 * Converts a stored MIDI mapping entry to its runtime form, marking every scope other than the
 * exact text "global" as non-global. Also decides whether a mapping's source key is still free to
 * use.
 */
#include "korvanel/item_steps/midi_mapping_steps.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace korvanel::item_steps {

RuntimeMidiMappingEntry midi_mapping_entry_to_runtime(project::MidiMappingEntry&& entry) {
  const bool non_global = std::string_view(entry.scope) != "global";
  RuntimeMidiMappingEntry runtime{std::move(entry.definition), non_global};
  entry.scope = std::string();
  return runtime;
}

bool match_mapping_filter(std::span<const MappingSourceKey> taken, const MappingSourceKey& source,
                          bool non_global) {
  if (non_global) return true;
  return std::find(taken.begin(), taken.end(), source) == taken.end();
}

}  // namespace korvanel::item_steps

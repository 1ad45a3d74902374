#pragma once

// One item of the page's MIDI mapping list for the engine: a mapping definition with the
// scope it applies in ("global", or the scope of one project). Both keys are required; the
// record also reads from a two-element array in that order.

#include <string>

#include "daw/core/json/record.h"
#include "korvanel/project/midi_mapping_definition.h"

namespace korvanel::project {

struct MidiMappingEntry {
  MidiMappingDefinition definition;
  std::string scope;
  bool operator==(const MidiMappingEntry&) const = default;
};

constexpr auto json_record(MidiMappingEntry*) {
  using daw::json::field;
  return daw::json::record<MidiMappingEntry>("MidiMappingEntry",
                                             field("definition", &MidiMappingEntry::definition),
                                             field("scope", &MidiMappingEntry::scope));
}

}  // namespace korvanel::project

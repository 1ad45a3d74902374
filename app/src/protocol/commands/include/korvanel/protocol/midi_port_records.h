#pragma once

// The reply of `list_midi_ports`: the MIDI port names in the order the MIDI back end lists
// them, both lists always written.

#include <string>
#include <vector>

#include "daw/core/json/record.h"

namespace korvanel::protocol {

struct MidiPortList {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool operator==(const MidiPortList&) const = default;
};
constexpr auto json_record(MidiPortList*) {
  using daw::json::field;
  return daw::json::record<MidiPortList>("MidiPortList", field("inputs", &MidiPortList::inputs),
                                         field("outputs", &MidiPortList::outputs));
}

}  // namespace korvanel::protocol

#pragma once

// The system's MIDI ports through RtMidi: the JACK API when a JACK server answers, else the
// ALSA sequencer, never the library's own default choice. Every connection is opened under
// the one client name of the program, shared with the MIDI input side.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daw/midi_io/midi_port_table.h"

namespace daw::midi_io {

inline constexpr std::string_view kMidiClientName = "korvanel";

enum class SystemMidiApi : std::uint8_t { Jack, AlsaSequencer };
SystemMidiApi choose_system_midi_api();

std::unique_ptr<MidiOutputDriver> make_system_midi_output_driver();

struct MidiPortNames {
  std::vector<std::string> inputs;  // unreadable names as empty texts, duplicates kept
  std::vector<std::string> outputs;
  bool operator==(const MidiPortNames&) const = default;
};

// The body of the page's `list_midi_ports`: lists, opens nothing, caches nothing.
MidiPortNames list_midi_port_names();

}  // namespace daw::midi_io

#pragma once

// MIDI input ports that open without a device behind them: nothing arrives on them. Tests
// that name ports in roles or track inputs use them so no system MIDI client is created.

#include <memory>
#include <string>
#include <string_view>

#include "daw/midi_io/midi_input.h"

namespace korvanel::testing {

inline daw::midi_io::MidiInputOpener offline_midi_inputs() {
  return [](std::string_view port, daw::midi_io::MidiInputHandler)
             -> daw::Expected<daw::midi_io::MidiInputConnection, std::string> {
    return daw::midi_io::MidiInputConnection(
        std::string(port), std::make_unique<daw::midi_io::MidiInputConnection::Port>());
  };
}

}  // namespace korvanel::testing

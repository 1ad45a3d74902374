#pragma once

// What the engine thread asks of the MIDI output worker: nine kinds, in this order. Port
// names are owned texts (short names stay in the string's inline storage), compared byte for
// byte as the MIDI library reports them; a command without a port goes to every output.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/midi/midi_short_message.h"

namespace daw::midi {

enum class ClockTransport : std::uint8_t { Start = 0, Stop = 1, Continue = 2 };

namespace midi_out {

// One, two or three bytes by the message's length.
struct ShortMessage {
  PackedMidiMessage message;
  std::optional<std::string> port;
  bool operator==(const ShortMessage&) const = default;
};

struct ConnectPort {
  std::string port;
  bool operator==(const ConnectPort&) const = default;
};

// Controllers 123 and 120 on every channel of every output.
struct AllNotesOff {
  bool operator==(const AllNotesOff&) const = default;
};

// Bank select MSB and LSB when given, then the program change; values cut to their bits.
struct ProgramChange {
  std::uint8_t channel = 0;
  std::uint8_t program = 0;
  std::optional<std::uint8_t> bank_msb;
  std::optional<std::uint8_t> bank_lsb;
  std::optional<std::string> port;
  bool operator==(const ProgramChange&) const = default;
};

struct ClockAdvance {
  double beats = 0.0;  // quarters the transport moved, never negative
  bool operator==(const ClockAdvance&) const = default;
};

struct Transport {
  ClockTransport action = ClockTransport::Start;
  bool operator==(const Transport&) const = default;
};

struct SongPosition {
  double beats = 0.0;
  bool operator==(const SongPosition&) const = default;
};

struct SetClockPorts {
  std::vector<std::string> ports;
  bool send_start_stop = false;
  bool send_spp_on_seek = false;
  bool operator==(const SetClockPorts&) const = default;
};

struct ResetClock {
  bool operator==(const ResetClock&) const = default;
};

}  // namespace midi_out

using MidiOutCommand =
    std::variant<midi_out::ShortMessage, midi_out::ConnectPort, midi_out::AllNotesOff,
                 midi_out::ProgramChange, midi_out::ClockAdvance, midi_out::Transport,
                 midi_out::SongPosition, midi_out::SetClockPorts, midi_out::ResetClock>;

}  // namespace daw::midi

#pragma once

// The MIDI output worker's port table as the worker loop and the clock sender see it: ports
// are addressed by their system name and opened on first use; a message to every port opens
// every listed output first. No operation reports failure; a port that cannot be opened or
// written is skipped.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace daw::midi {

class MidiOutputBackend {
 public:
  virtual ~MidiOutputBackend() = default;

  // Connects the output port with exactly this name unless a connection of that name is
  // already open.
  virtual void ensure_port(std::string_view port_name) = 0;
  // Writes the bytes as one message to the named port, opening it first when needed. An
  // empty byte sequence opens and writes nothing.
  virtual void send_to_port(std::string_view port_name, std::span<const std::uint8_t> bytes) = 0;
  virtual void send_to_all(std::span<const std::uint8_t> bytes) = 0;
  virtual void send3_to_port(std::string_view port_name, std::array<std::uint8_t, 3> bytes) = 0;
  virtual void send3_to_all(std::array<std::uint8_t, 3> bytes) = 0;
  virtual void send2_to_port(std::string_view port_name, std::array<std::uint8_t, 2> bytes) = 0;
  virtual void send2_to_all(std::array<std::uint8_t, 2> bytes) = 0;
  // Controllers 123 then 120 on each channel, channel by channel, to every output.
  virtual void all_notes_off() = 0;

 protected:
  MidiOutputBackend() = default;
  MidiOutputBackend(const MidiOutputBackend&) = default;
  MidiOutputBackend& operator=(const MidiOutputBackend&) = default;
};

}  // namespace daw::midi

#pragma once

// The MIDI output worker's port table as the clock sender sees it: ports are addressed by
// their system name, opened on first use and written whole messages at a time. Neither
// operation reports failure; a port that cannot be opened or written is skipped.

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
  // empty byte sequence writes nothing.
  virtual void send_to_port(std::string_view port_name, std::span<const std::uint8_t> bytes) = 0;

 protected:
  MidiOutputBackend() = default;
  MidiOutputBackend(const MidiOutputBackend&) = default;
  MidiOutputBackend& operator=(const MidiOutputBackend&) = default;
};

}  // namespace daw::midi

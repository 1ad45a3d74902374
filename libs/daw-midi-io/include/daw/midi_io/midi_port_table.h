#pragma once

// The MIDI output worker's table of open output connections, keyed by the port name that
// was asked for. Ports open by name on first use and stay open until the table goes; closing
// a connection first sends all-notes-off and all-sound-off on its 16 channels, since the MIDI
// library has no port reset of its own. Every data byte leaves masked to 7 bits.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/text_hash.h"
#include "daw/midi/midi_output_backend.h"

namespace daw::midi_io {

// One open output connection of the MIDI library; dropping it closes the port.
class MidiOutConnection {
 public:
  virtual ~MidiOutConnection() = default;
  // The result is not used: a failed send is ignored.
  virtual void send(std::span<const std::uint8_t> bytes) = 0;
};

// What the table needs of the MIDI library.
class MidiOutputDriver {
 public:
  virtual ~MidiOutputDriver() = default;
  // The output ports in listing order; an unreadable name is absent.
  virtual std::vector<std::optional<std::string>> output_ports() = 0;
  // Opens the port at `index` of the latest listing; the library's text on failure.
  virtual Expected<std::unique_ptr<MidiOutConnection>, std::string> open_output(
      std::size_t index, std::string_view name) = 0;
};

// Status bytes stay; data bytes (and stray bytes of a system exclusive body) lose bit 7.
void mask_data_bytes(std::span<std::uint8_t> bytes);

class MidiOutputPortTable final : public midi::MidiOutputBackend {
 public:
  explicit MidiOutputPortTable(std::unique_ptr<MidiOutputDriver> driver);
  ~MidiOutputPortTable() override;
  MidiOutputPortTable(const MidiOutputPortTable&) = delete;
  MidiOutputPortTable& operator=(const MidiOutputPortTable&) = delete;

  void ensure_port(std::string_view port_name) override;
  void send_to_port(std::string_view port_name, std::span<const std::uint8_t> bytes) override;
  void send_to_all(std::span<const std::uint8_t> bytes) override;
  void send3_to_port(std::string_view port_name, std::array<std::uint8_t, 3> bytes) override;
  void send3_to_all(std::array<std::uint8_t, 3> bytes) override;
  void send2_to_port(std::string_view port_name, std::array<std::uint8_t, 2> bytes) override;
  void send2_to_all(std::array<std::uint8_t, 2> bytes) override;
  void all_notes_off() override;

  std::size_t open_ports() const { return connections_.size(); }

 private:
  void connect_all_output_ports();
  void write(MidiOutConnection& connection, std::span<const std::uint8_t> bytes);
  void write_to_port(std::string_view port_name, std::span<const std::uint8_t> bytes);
  void write_to_all(std::span<const std::uint8_t> bytes);

  std::unique_ptr<MidiOutputDriver> driver_;
  TextMap<std::unique_ptr<MidiOutConnection>> connections_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace daw::midi_io

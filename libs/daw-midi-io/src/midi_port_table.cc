/*
 * Implements the output table. ensure_port opens a port by finding its name in the driver's
 * current listing. Every send goes through write, which copies the bytes into a reused scratch
 * buffer, masks them, and hands the copy to the connection. A send to a named port opens that port
 * on demand. A send to all first tries every readable listed name, then writes to each open
 * connection. A failed open is only logged and changes nothing, so the next send to that port
 * tries again.
 */
#include "daw/midi_io/midi_port_table.h"

#include "daw/core/diagnostic_text.h"
#include "daw/core/log.h"

namespace daw::midi_io {
namespace {

constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::uint8_t kAllSoundOff = 120;

}  // namespace

// Byte 0 is never touched. {0x90, 0xBC, 0x80} becomes {0x90, 0x3C, 0x00}, and {0xF0, 0x81, 0xF7}
// becomes {0xF0, 0x01, 0xF7}, because only a final 0xF7 after 0xF0 keeps bit 7.
void mask_data_bytes(std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const bool sysex = bytes[0] == 0xF0;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (sysex && i + 1 == bytes.size() && bytes[i] == 0xF7) break;  // the closing status
    bytes[i] &= 0x7F;
  }
}

MidiOutputPortTable::MidiOutputPortTable(std::unique_ptr<MidiOutputDriver> driver)
    : driver_(std::move(driver)) {}

MidiOutputPortTable::~MidiOutputPortTable() {
  // The library cannot reset a port: silence it before closing.
  for (auto& [name, connection] : connections_) {
    // Each connection gets both messages on channel 0, then channel 1, and so on, and is closed
    // only after its 32 messages.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
      const std::uint8_t status = 0xB0 | channel;
      const std::array<std::uint8_t, 3> notes_off{status, kAllNotesOff, 0};
      const std::array<std::uint8_t, 3> sound_off{status, kAllSoundOff, 0};
      connection->send(notes_off);
      connection->send(sound_off);
    }
    connection.reset();
  }
}

void MidiOutputPortTable::ensure_port(std::string_view port_name) {
  // A port that is already open needs no listing.
  if (connections_.find(port_name) != connections_.end()) return;
  const std::vector<std::optional<std::string>> ports = driver_->output_ports();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Absent names never match, and the first of duplicate names wins.
    if (ports[i] && *ports[i] == port_name) {
      index = i;
      break;
    }
  }
  std::string error;
  if (!index) {
    error = "output port not found: " + std::string(port_name);
  } else {
    auto opened = driver_->open_output(*index, port_name);
    if (opened) {
      connections_.emplace(std::string(port_name), std::move(*opened));
      return;
    }
    error = opened.error();
  }
  // Names and library text are escaped before they reach the log.
  log_line("[midi] ", "open output failed for '" + escape_diagnostic_text(port_name) +
                          "': " + escape_diagnostic_text(error));
}

void MidiOutputPortTable::write(MidiOutConnection& connection,
                                std::span<const std::uint8_t> bytes) {
  // Reusing scratch_ avoids an allocation for every message no longer than the longest so far, and
  // leaves the caller's bytes unchanged.
  scratch_.assign(bytes.begin(), bytes.end());
  mask_data_bytes(scratch_);
  connection.send(scratch_);
}

void MidiOutputPortTable::write_to_port(std::string_view port_name,
                                        std::span<const std::uint8_t> bytes) {
  ensure_port(port_name);
  auto found = connections_.find(port_name);
  // If the open failed, the bytes are dropped.
  if (found != connections_.end()) write(*found->second, bytes);
}

void MidiOutputPortTable::connect_all_output_ports() {
  for (const std::optional<std::string>& name : driver_->output_ports()) {
    // Empty and unreadable names are skipped.
    if (name && !name->empty()) ensure_port(*name);
  }
}

void MidiOutputPortTable::write_to_all(std::span<const std::uint8_t> bytes) {
  connect_all_output_ports();
  // Connections opened earlier stay in the table even when their port is no longer listed, so they
  // get the bytes too.
  for (auto& [name, connection] : connections_)
    write(*connection, bytes);
}

void MidiOutputPortTable::send_to_port(std::string_view port_name,
                                       std::span<const std::uint8_t> bytes) {
  // An empty span returns before any port is opened or listed.
  if (bytes.empty()) return;
  write_to_port(port_name, bytes);
}

void MidiOutputPortTable::send_to_all(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  write_to_all(bytes);
}

void MidiOutputPortTable::send3_to_port(std::string_view port_name,
                                        std::array<std::uint8_t, 3> bytes) {
  write_to_port(port_name, bytes);
}

void MidiOutputPortTable::send3_to_all(std::array<std::uint8_t, 3> bytes) {
  write_to_all(bytes);
}

void MidiOutputPortTable::send2_to_port(std::string_view port_name,
                                        std::array<std::uint8_t, 2> bytes) {
  write_to_port(port_name, bytes);
}

void MidiOutputPortTable::send2_to_all(std::array<std::uint8_t, 2> bytes) {
  write_to_all(bytes);
}

void MidiOutputPortTable::all_notes_off() {
  // One listing for the 32 messages.
  connect_all_output_ports();
  // Each channel's all-notes-off goes to every connection before its all-sound-off.
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::uint8_t status = 0xB0 | channel;
    for (auto& [name, connection] : connections_)
      write(*connection, std::array<std::uint8_t, 3>{status, kAllNotesOff, 0});
    for (auto& [name, connection] : connections_)
      write(*connection, std::array<std::uint8_t, 3>{status, kAllSoundOff, 0});
  }
}

}  // namespace daw::midi_io

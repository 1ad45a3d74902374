#pragma once

// A MidiOutputSink for tests: keeps everything it is given, in order, with owned copies of
// the port names. Reserve room up front to keep recording free of allocations (port names
// short enough for the string's inline storage).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/midi/midi_output_sink.h"

namespace daw::midi {

class RecordingMidiOutputSink final : public MidiOutputSink {
 public:
  struct Entry {
    bool all_notes_off = false;
    PackedMidiMessage message;  // empty for all-notes-off
    std::optional<std::string> port;

    // A short message as plain bytes, for readable expectations.
    static Entry short_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                               std::uint8_t length = 3,
                               std::optional<std::string> port = std::nullopt) {
      return {false, PackedMidiMessage::from_bytes(status, data1, data2, length), std::move(port)};
    }
    static Entry notes_off() { return {true, {}, std::nullopt}; }

    bool operator==(const Entry&) const = default;
  };

  void send(const MidiOutputMessage& message) override {
    Entry& entry = entries_.emplace_back();
    entry.message = message.message;
    if (message.port) entry.port.emplace(*message.port);
  }

  void all_notes_off() override { entries_.push_back(Entry::notes_off()); }

  void reserve(std::size_t count) { entries_.reserve(count); }
  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace daw::midi

#pragma once

// A MidiOutputSink for tests: keeps everything it is given, in order. Short messages and
// all-notes-off read as plain entries; the other command kinds are kept whole. Reserve room
// up front to keep recording free of allocations (port names short enough for the string's
// inline storage).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daw/midi/midi_output_sink.h"

namespace daw::midi {

class RecordingMidiOutputSink final : public MidiOutputSink {
 public:
  struct Entry {
    bool all_notes_off = false;
    PackedMidiMessage message;  // empty for all-notes-off
    std::optional<std::string> port;
    std::optional<MidiOutCommand> other;  // a command of another kind, whole

    // A short message as plain bytes, for readable expectations.
    static Entry short_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                               std::uint8_t length = 3,
                               std::optional<std::string> port = std::nullopt) {
      return {false, PackedMidiMessage::from_bytes(status, data1, data2, length), std::move(port),
              std::nullopt};
    }
    static Entry notes_off() { return {true, {}, std::nullopt, std::nullopt}; }

    bool operator==(const Entry&) const = default;
  };

  void send(MidiOutCommand command) override {
    Entry& entry = entries_.emplace_back();
    if (auto* message = std::get_if<midi_out::ShortMessage>(&command)) {
      entry.message = message->message;
      entry.port = std::move(message->port);
    } else if (std::holds_alternative<midi_out::AllNotesOff>(command)) {
      entry.all_notes_off = true;
    } else {
      entry.other = std::move(command);
    }
  }

  void all_notes_off() override { entries_.push_back(Entry::notes_off()); }

  void reserve(std::size_t count) { entries_.reserve(count); }
  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace daw::midi

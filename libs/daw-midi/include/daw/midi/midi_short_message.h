#pragma once

// Channel messages in their byte form, for the MIDI input and output paths: the typed message
// that the input parser produces and the packed status-byte word the output worker sends.
// The kind numbers here differ from MidiMessageKind; the two are separate on purpose.

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "daw/midi/midi_message.h"

namespace daw::midi {

// Message classes: the high nibble of a channel message's status byte.
inline constexpr std::uint8_t kMidiNoteOffStatus = 0x80;
inline constexpr std::uint8_t kMidiNoteOnStatus = 0x90;
inline constexpr std::uint8_t kMidiPolyPressureStatus = 0xA0;
inline constexpr std::uint8_t kMidiControlChangeStatus = 0xB0;
inline constexpr std::uint8_t kMidiProgramChangeStatus = 0xC0;
inline constexpr std::uint8_t kMidiChannelAftertouchStatus = 0xD0;
inline constexpr std::uint8_t kMidiPitchBendStatus = 0xE0;

constexpr std::uint8_t midi_status_class(std::uint8_t status) {
  return status & 0xF0;
}

// A note-on of velocity 0 is a note-off, as on the wire.
constexpr bool is_midi_note_on(std::uint8_t status, std::uint8_t velocity) {
  return midi_status_class(status) == kMidiNoteOnStatus && velocity > 0;
}
constexpr bool is_midi_note_off(std::uint8_t status, std::uint8_t velocity) {
  return midi_status_class(status) == kMidiNoteOffStatus ||
         (midi_status_class(status) == kMidiNoteOnStatus && velocity == 0);
}

enum class MidiShortMessageKind : std::uint8_t {
  NoteOff = 0,
  NoteOn = 1,
  PolyPressure = 2,
  ControlChange = 3,
  ProgramChange = 4,
  ChannelPressure = 5,
  PitchBend = 6,
};

// Status byte, first data byte, second data byte and the length in bytes (2 or 3), from the
// least significant byte up. The output worker sends `length()` bytes.
struct PackedMidiMessage {
  std::uint32_t word = 0;

  static constexpr PackedMidiMessage from_bytes(std::uint8_t status, std::uint8_t data1,
                                                std::uint8_t data2, std::uint8_t length) {
    return {std::uint32_t{status} | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16) |
            (std::uint32_t{length} << 24)};
  }

  constexpr std::uint8_t status() const { return static_cast<std::uint8_t>(word); }
  constexpr std::uint8_t data1() const { return static_cast<std::uint8_t>(word >> 8); }
  constexpr std::uint8_t data2() const { return static_cast<std::uint8_t>(word >> 16); }
  constexpr std::uint8_t length() const { return static_cast<std::uint8_t>(word >> 24); }

  constexpr bool operator==(const PackedMidiMessage&) const = default;
};

// A channel message without its channel, which travels beside it. data2 holds the second
// data byte, or the bend value for PitchBend.
struct MidiShortMessage {
  MidiShortMessageKind kind = MidiShortMessageKind::NoteOff;
  std::uint8_t data1 = 0;
  std::uint16_t data2 = 0;

  // The status byte is the kind's base plus (channel & 0x0F). Data bytes go out as they are:
  // the device outputs mask them to seven bits. Byte kinds send the low byte of data2; a bend
  // is clamped to 14 bits and split into two 7-bit halves.
  PackedMidiMessage to_packed(std::uint8_t channel) const;

  static std::uint8_t status_base(MidiShortMessageKind kind);

  // A note-on of velocity 0 is a note-off, as on the wire.
  constexpr bool is_note_on() const { return kind == MidiShortMessageKind::NoteOn && data2 > 0; }
  constexpr bool is_note_off() const {
    return kind == MidiShortMessageKind::NoteOff ||
           (kind == MidiShortMessageKind::NoteOn && data2 == 0);
  }

  constexpr bool operator==(const MidiShortMessage&) const = default;
};

// The one conversion between the block's message (kinds 0 note-on, 1 note-off) and the
// short message (kinds 0 note-off, 1 note-on); every other kind maps by name. A message
// with an unknown kind byte has no short form.
std::optional<MidiShortMessage> to_short_message(const MidiMessage& message);
MidiMessage to_block_message(const MidiShortMessage& message, std::uint8_t channel);

struct ParsedMidiMessage {
  struct Channel {
    MidiShortMessage message;
    std::uint8_t channel = 0;
    bool operator==(const Channel&) const = default;
  };
  // Anything that is not a channel message (system messages, stray data bytes), kept whole.
  struct Raw {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Raw&) const = default;
  };
  using Value = std::variant<Channel, Raw>;

  template <typename T>
  requires std::is_constructible_v<Value, T> ParsedMidiMessage(T parsed)
      : value(std::move(parsed)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  bool operator==(const ParsedMidiMessage&) const = default;

  Value value;
};

// None when the bytes are empty or a channel message is cut short; extra bytes are ignored.
std::optional<ParsedMidiMessage> parse_midi_message(std::span<const std::uint8_t> bytes);

}  // namespace daw::midi

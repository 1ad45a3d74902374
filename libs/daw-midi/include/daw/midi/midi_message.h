#pragma once

// The message of a block event and the event itself. Both are plain words so that blocks can
// move events with single loads and stores: a message is one 32-bit word, an event one 64-bit
// word whose low half is the message and whose high half is the frame offset.

#include <bit>
#include <cstdint>

namespace daw::midi {

enum class MidiMessageKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  PolyPressure = 2,
  ControlChange = 3,
  PitchBend = 4,
  ChannelPressure = 5,
  ProgramChange = 6,
};

// Kind byte of an absent message in lists of optional messages; never a real message.
inline constexpr std::uint8_t kNoMidiMessageKind = 255;

// Largest pitch-bend value: the bend is a 14-bit number, 8192 at rest.
inline constexpr std::uint16_t kMaxPitchBendValue = 16383;

// Controllers that a full block keeps before anything else.
inline constexpr std::uint8_t kSustainPedalController = 64;
inline constexpr std::uint8_t kAllSoundOffController = 120;
inline constexpr std::uint8_t kAllNotesOffController = 123;

struct MidiMessage {
  MidiMessageKind kind = MidiMessageKind::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;

  static constexpr MidiMessage note_on(std::uint8_t channel, std::uint8_t key,
                                       std::uint8_t velocity) {
    return {MidiMessageKind::NoteOn, channel, key, velocity};
  }
  static constexpr MidiMessage note_off(std::uint8_t channel, std::uint8_t key,
                                        std::uint8_t velocity) {
    return {MidiMessageKind::NoteOff, channel, key, velocity};
  }
  static constexpr MidiMessage poly_pressure(std::uint8_t channel, std::uint8_t key,
                                             std::uint8_t pressure) {
    return {MidiMessageKind::PolyPressure, channel, key, pressure};
  }
  static constexpr MidiMessage control_change(std::uint8_t channel, std::uint8_t controller,
                                              std::uint8_t value) {
    return {MidiMessageKind::ControlChange, channel, controller, value};
  }
  // The 14-bit bend travels as a 16-bit number, low byte first.
  static constexpr MidiMessage pitch_bend(std::uint8_t channel, std::uint16_t value) {
    return {MidiMessageKind::PitchBend, channel, static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>(value >> 8)};
  }
  static constexpr MidiMessage channel_pressure(std::uint8_t channel, std::uint8_t pressure) {
    return {MidiMessageKind::ChannelPressure, channel, pressure, 0};
  }
  static constexpr MidiMessage program_change(std::uint8_t channel, std::uint8_t program) {
    return {MidiMessageKind::ProgramChange, channel, program, 0};
  }
  static constexpr MidiMessage absent() {
    return {static_cast<MidiMessageKind>(kNoMidiMessageKind), 0, 0, 0};
  }

  constexpr bool is_absent() const { return static_cast<std::uint8_t>(kind) == kNoMidiMessageKind; }
  constexpr std::uint16_t pitch_bend_value() const {
    return static_cast<std::uint16_t>(data1 | (data2 << 8));
  }

  // Rank when a full block must choose what to keep: releases and the "stop everything"
  // controllers (3) outrank the sustain pedal (2), which outranks everything else (0).
  // Losing a release would leave a note hanging; losing a note-on only loses a note.
  constexpr std::uint8_t priority() const {
    switch (kind) {
      case MidiMessageKind::NoteOff:
        return 3;
      case MidiMessageKind::NoteOn:
        return data2 == 0 ? 3 : 0;
      case MidiMessageKind::ControlChange:
        if (data1 == kAllSoundOffController || data1 == kAllNotesOffController) return 3;
        return data1 == kSustainPedalController ? 2 : 0;
      default:
        return 0;
    }
  }

  // The message as a plug-in may receive it: data bytes masked to seven bits, a bend clamped
  // to 14 bits (its 16-bit number is not two 7-bit bytes). Kind and channel stay.
  constexpr MidiMessage with_seven_bit_data() const {
    if (kind == MidiMessageKind::PitchBend) {
      const std::uint16_t value = pitch_bend_value();
      return pitch_bend(channel, value > kMaxPitchBendValue ? kMaxPitchBendValue : value);
    }
    if constexpr (std::endian::native == std::endian::little) {
      // Both data bytes in one operation: in memory they are the word's upper two bytes.
      return std::bit_cast<MidiMessage>(std::bit_cast<std::uint32_t>(*this) & 0x7F7FFFFFu);
    } else {
      return from_word(to_word() & 0x7F7FFFFFu);
    }
  }

  // Byte 0 (least significant) is the kind, then channel, data1, data2.
  constexpr std::uint32_t to_word() const {
    return static_cast<std::uint32_t>(kind) | (std::uint32_t{channel} << 8) |
           (std::uint32_t{data1} << 16) | (std::uint32_t{data2} << 24);
  }
  static constexpr MidiMessage from_word(std::uint32_t word) {
    return {static_cast<MidiMessageKind>(word & 0xFF), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  }

  constexpr bool operator==(const MidiMessage&) const = default;
};

static_assert(sizeof(MidiMessage) == 4);

// A message at a frame offset counted from the start of its block's window.
struct alignas(8) MidiEvent {
  MidiMessage message;
  std::uint32_t frame_offset = 0;

  constexpr std::uint8_t priority() const { return message.priority(); }

  constexpr std::uint64_t to_word() const {
    return std::uint64_t{message.to_word()} | (std::uint64_t{frame_offset} << 32);
  }
  static constexpr MidiEvent from_word(std::uint64_t word) {
    return {MidiMessage::from_word(static_cast<std::uint32_t>(word)),
            static_cast<std::uint32_t>(word >> 32)};
  }

  constexpr bool operator==(const MidiEvent&) const = default;
};

static_assert(sizeof(MidiEvent) == 8 && alignof(MidiEvent) == 8);

}  // namespace daw::midi

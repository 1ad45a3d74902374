/*
 * Converts between four forms: the short-message form, the packed form, the block MidiMessage and
 * raw bytes. The short-message form is a kind, data1 and a 16-bit data2 that holds the full pitch
 * bend value. to_packed builds a status byte from the kind's base plus the channel, and
 * parse_midi_message splits a status byte back into kind and channel. Pitch bend is the one kind
 * whose value spans both data bytes, low seven bits first, so every conversion handles it on its
 * own path.
 */
#include "daw/midi/midi_short_message.h"

#include <algorithm>

#include "daw/midi/midi_message.h"

namespace daw::midi {

std::uint8_t MidiShortMessage::status_base(MidiShortMessageKind kind) {
  switch (kind) {
    case MidiShortMessageKind::NoteOff:
      return kMidiNoteOffStatus;
    case MidiShortMessageKind::NoteOn:
      return kMidiNoteOnStatus;
    case MidiShortMessageKind::PolyPressure:
      return kMidiPolyPressureStatus;
    case MidiShortMessageKind::ControlChange:
      return kMidiControlChangeStatus;
    case MidiShortMessageKind::ProgramChange:
      return kMidiProgramChangeStatus;
    case MidiShortMessageKind::ChannelPressure:
      return kMidiChannelAftertouchStatus;
    case MidiShortMessageKind::PitchBend:
      return kMidiPitchBendStatus;
  }
  // Reached only for a kind value outside the listed enumerators, which falls back to the note-off
  // status.
  return kMidiNoteOffStatus;
}

PackedMidiMessage MidiShortMessage::to_packed(std::uint8_t channel) const {
  // The channel is masked to 0..15 so it cannot spill into the status nibble.
  const auto status = static_cast<std::uint8_t>(status_base(kind) + (channel & 0x0F));
  switch (kind) {
    case MidiShortMessageKind::ProgramChange:
    case MidiShortMessageKind::ChannelPressure:
      // Program change and channel pressure carry one data byte, so the packed length is 2.
      return PackedMidiMessage::from_bytes(status, data1, 0, 2);
    case MidiShortMessageKind::PitchBend: {
      const std::uint16_t value = std::min(data2, kMaxPitchBendValue);
      // The value is split into two 7-bit bytes, low first; for example, 300 gives 0x2C, then 2.
      return PackedMidiMessage::from_bytes(status, static_cast<std::uint8_t>(value & 0x7F),
                                           static_cast<std::uint8_t>(value >> 7), 3);
    }
    default:
      // The remaining kinds use only the low byte of data2.
      return PackedMidiMessage::from_bytes(status, data1, static_cast<std::uint8_t>(data2), 3);
  }
}

std::optional<MidiShortMessage> to_short_message(const MidiMessage& message) {
  const auto short_kind = [&]() -> std::optional<MidiShortMessageKind> {
    switch (message.kind) {
      case MidiMessageKind::NoteOn:
        return MidiShortMessageKind::NoteOn;
      case MidiMessageKind::NoteOff:
        return MidiShortMessageKind::NoteOff;
      case MidiMessageKind::PolyPressure:
        return MidiShortMessageKind::PolyPressure;
      case MidiMessageKind::ControlChange:
        return MidiShortMessageKind::ControlChange;
      case MidiMessageKind::PitchBend:
        return MidiShortMessageKind::PitchBend;
      case MidiMessageKind::ChannelPressure:
        return MidiShortMessageKind::ChannelPressure;
      case MidiMessageKind::ProgramChange:
        return MidiShortMessageKind::ProgramChange;
    }
    return std::nullopt;
  }();
  if (!short_kind) return std::nullopt;
  if (*short_kind == MidiShortMessageKind::PitchBend) {
    // Pitch bend takes its combined value from the block message, and data1 stays 0.
    return MidiShortMessage{*short_kind, 0, message.pitch_bend_value()};
  }
  return MidiShortMessage{*short_kind, message.data1, message.data2};
}

MidiMessage to_block_message(const MidiShortMessage& message, std::uint8_t channel) {
  // Only the low byte of data2 is used for the kinds other than pitch bend.
  const auto byte2 = static_cast<std::uint8_t>(message.data2);
  switch (message.kind) {
    case MidiShortMessageKind::NoteOff:
      return MidiMessage::note_off(channel, message.data1, byte2);
    case MidiShortMessageKind::NoteOn:
      return MidiMessage::note_on(channel, message.data1, byte2);
    case MidiShortMessageKind::PolyPressure:
      return MidiMessage::poly_pressure(channel, message.data1, byte2);
    case MidiShortMessageKind::ControlChange:
      return MidiMessage::control_change(channel, message.data1, byte2);
    case MidiShortMessageKind::ProgramChange:
      return MidiMessage::program_change(channel, message.data1);
    case MidiShortMessageKind::ChannelPressure:
      return MidiMessage::channel_pressure(channel, message.data1);
    case MidiShortMessageKind::PitchBend:
      return MidiMessage::pitch_bend(channel, message.data2);
  }
  // Only reached for a kind outside the enumerators.
  return MidiMessage::absent();
}

std::optional<ParsedMidiMessage> parse_midi_message(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t status = bytes[0];
  // Bytes that start with a data byte, or with a system status of 0xF0 and above, come back as a
  // raw copy and are not parsed.
  if (status < 0x80 || status >= 0xF0) {
    return ParsedMidiMessage::Raw{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  }
  const auto channel = static_cast<std::uint8_t>(status & 0x0F);
  // The high nibble 8..E maps onto the kinds in order.
  const auto kind = static_cast<MidiShortMessageKind>((status >> 4) - 8);
  const bool two_bytes =
      kind == MidiShortMessageKind::ProgramChange || kind == MidiShortMessageKind::ChannelPressure;
  // A channel message shorter than its kind needs yields nothing, not a raw copy.
  if (bytes.size() < (two_bytes ? 2u : 3u)) return std::nullopt;

  // data1 is read for every kind, and the two-byte kinds leave data2 at 0.
  MidiShortMessage message{kind, bytes[1], 0};
  if (kind == MidiShortMessageKind::PitchBend) {
    // The second data byte becomes the high seven bits; for example, bytes 0x2C then 0x02 give
    // 300.
    message.data2 = static_cast<std::uint16_t>((bytes[2] << 7) | bytes[1]);
  } else if (!two_bytes) {
    message.data2 = bytes[2];
  }
  return ParsedMidiMessage::Channel{message, channel};
}

}  // namespace daw::midi

#pragma once

// The events of a Standard MIDI File track as our encoder takes them and our reader gives them.
// Bytes only: what a file means in beats and notes is decided by the application layer.

#include <cstdint>
#include <string>
#include <vector>

namespace daw::midi {

// Every file we write is metrical at this resolution.
inline constexpr std::uint16_t kSmfTicksPerQuarter = 480;
// The largest value a variable-length quantity carries (28 bits).
inline constexpr std::uint32_t kSmfMaxVarlen = 0x0FFFFFFF;
inline constexpr std::uint32_t kSmfMaxTempo = 0xFFFFFF;

enum class SmfEventKind : std::uint8_t {
  NoteOff,
  NoteOn,
  PolyPressure,  // read only
  ControlChange,
  ProgramChange,
  ChannelPressure,
  PitchBend,
  Tempo,
  TimeSignature,
  TrackName,
  EndOfTrack,
  Other,  // read only: sysex, escapes and the meta events we do not use
};

// One event with its delta time. The fields used depend on the kind:
//   note off/on, poly pressure: data1 key, data2 velocity or pressure;
//   control change: data1 controller, data2 value; program/channel pressure: data1;
//   pitch bend: value (14 bits); tempo: value (microseconds per quarter, 24 bits);
//   time signature: data1 numerator, data2 denominator power, data3 clocks per click,
//   data4 32nd notes per quarter; track name: text.
struct SmfEvent {
  std::uint32_t delta = 0;
  SmfEventKind kind = SmfEventKind::Other;
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t data3 = 0;
  std::uint8_t data4 = 0;
  std::uint32_t value = 0;
  std::string text;

  static SmfEvent channel_message(std::uint32_t delta, SmfEventKind kind, std::uint8_t channel,
                                  std::uint8_t data1, std::uint8_t data2 = 0) {
    SmfEvent event;
    event.delta = delta;
    event.kind = kind;
    event.channel = channel;
    event.data1 = data1;
    event.data2 = data2;
    return event;
  }
  static SmfEvent note_on(std::uint32_t delta, std::uint8_t channel, std::uint8_t key,
                          std::uint8_t velocity) {
    return channel_message(delta, SmfEventKind::NoteOn, channel, key, velocity);
  }
  static SmfEvent note_off(std::uint32_t delta, std::uint8_t channel, std::uint8_t key,
                           std::uint8_t velocity) {
    return channel_message(delta, SmfEventKind::NoteOff, channel, key, velocity);
  }
  static SmfEvent pitch_bend(std::uint32_t delta, std::uint8_t channel, std::uint16_t bend) {
    SmfEvent event = channel_message(delta, SmfEventKind::PitchBend, channel, 0);
    event.value = bend;
    return event;
  }
  static SmfEvent tempo(std::uint32_t delta, std::uint32_t micros_per_quarter) {
    SmfEvent event;
    event.delta = delta;
    event.kind = SmfEventKind::Tempo;
    event.value = micros_per_quarter;
    return event;
  }
  static SmfEvent time_signature(std::uint32_t delta, std::uint8_t numerator,
                                 std::uint8_t denominator_power, std::uint8_t clocks_per_click,
                                 std::uint8_t thirty_seconds_per_quarter) {
    SmfEvent event;
    event.delta = delta;
    event.kind = SmfEventKind::TimeSignature;
    event.data1 = numerator;
    event.data2 = denominator_power;
    event.data3 = clocks_per_click;
    event.data4 = thirty_seconds_per_quarter;
    return event;
  }
  static SmfEvent track_name(std::uint32_t delta, std::string name) {
    SmfEvent event;
    event.delta = delta;
    event.kind = SmfEventKind::TrackName;
    event.text = std::move(name);
    return event;
  }
  static SmfEvent end_of_track(std::uint32_t delta = 0) {
    SmfEvent event;
    event.delta = delta;
    event.kind = SmfEventKind::EndOfTrack;
    return event;
  }

  bool operator==(const SmfEvent&) const = default;
};

using SmfTrack = std::vector<SmfEvent>;

}  // namespace daw::midi

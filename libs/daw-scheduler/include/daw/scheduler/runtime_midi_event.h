#pragma once

// A message for an external MIDI output, timed in quarters. The playback compiler produces
// them for the MIDI tracks that play to output ports (notes and sampled controller lanes); the
// engine's event cursor sends them as the transport passes their time.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace daw::scheduler {

inline constexpr std::uint8_t kMidiNoteOffStatus = 0x80;
inline constexpr std::uint8_t kMidiNoteOnStatus = 0x90;
inline constexpr std::uint8_t kMidiControlChangeStatus = 0xB0;
inline constexpr std::uint8_t kMidiChannelAftertouchStatus = 0xD0;
inline constexpr std::uint8_t kMidiPitchBendStatus = 0xE0;

struct RuntimeMidiEvent {
  // Output port name; none names no port.
  std::optional<std::string> port;
  // The MIDI clip that produced the event; none for events of automation clips.
  std::optional<std::string> clip_id;
  // Quarters from the start of the timeline.
  double time = 0.0;
  // Message class in the high nibble, channel in the low nibble.
  std::uint8_t status = kMidiNoteOnStatus;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  // Meaningful message bytes: 3, or 2 for channel aftertouch.
  std::uint8_t length = 3;

  constexpr std::uint8_t status_class() const { return status & 0xF0; }
  constexpr std::uint8_t channel() const { return status & 0x0F; }
  // A note-on of velocity 0 is a note-off, as on the wire.
  constexpr bool is_note_on() const { return status_class() == kMidiNoteOnStatus && data2 > 0; }
  constexpr bool is_note_off() const {
    return status_class() == kMidiNoteOffStatus ||
           (status_class() == kMidiNoteOnStatus && data2 == 0);
  }

  bool operator==(const RuntimeMidiEvent&) const = default;
};

// Event order for playback: ascending time, then ascending status class (note-offs before
// note-ons before controllers, and so on). Times that do not compare (NaN) count as equal.
// Sorts using it must be stable so that equal events keep their input order.
constexpr bool runtime_midi_event_before(double time_a, std::uint8_t status_a, double time_b,
                                         std::uint8_t status_b) {
  if (time_a < time_b) return true;
  if (time_b < time_a) return false;
  return (status_a & 0xF0) < (status_b & 0xF0);
}

inline bool runtime_midi_event_before(const RuntimeMidiEvent& a, const RuntimeMidiEvent& b) {
  return runtime_midi_event_before(a.time, a.status, b.time, b.status);
}

inline void sort_runtime_midi_events(std::span<RuntimeMidiEvent> events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const RuntimeMidiEvent& a, const RuntimeMidiEvent& b) {
                     return runtime_midi_event_before(a, b);
                   });
}

}  // namespace daw::scheduler

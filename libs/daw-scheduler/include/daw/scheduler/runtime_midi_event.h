#pragma once

// A message for an external MIDI output, timed in quarters. The playback compiler produces
// them for the MIDI tracks that play to output ports (notes and sampled controller lanes); the
// engine's event cursor sends them as the transport passes their time.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daw/midi/midi_short_message.h"

namespace daw::scheduler {

using midi::kMidiChannelAftertouchStatus;
using midi::kMidiControlChangeStatus;
using midi::kMidiNoteOffStatus;
using midi::kMidiNoteOnStatus;
using midi::kMidiPitchBendStatus;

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

  constexpr std::uint8_t status_class() const { return midi::midi_status_class(status); }
  constexpr std::uint8_t channel() const { return status & 0x0F; }
  constexpr bool is_note_on() const { return midi::is_midi_note_on(status, data2); }
  constexpr bool is_note_off() const { return midi::is_midi_note_off(status, data2); }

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

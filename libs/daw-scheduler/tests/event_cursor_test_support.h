/*
 * Shared by the cursor tests. The event builders and entry builders take the same key, velocity,
 * channel and port arguments, so an expectation reads like its input. PrintTo lets gtest show
 * entries in failure messages, and take() drains the sink between checks.
 */
#pragma once

// Builders for runtime MIDI events and for the messages a recording sink should have seen.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "daw/midi/recording_midi_output_sink.h"
#include "daw/scheduler/runtime_midi_event.h"

namespace daw::midi {

inline void PrintTo(const RecordingMidiOutputSink::Entry& entry, std::ostream* out) {
  if (entry.all_notes_off) {
    *out << "all-notes-off";
    return;
  }
  *out << std::hex << "{0x" << int{entry.message.status()} << ", " << std::dec
       << int{entry.message.data1()} << ", " << int{entry.message.data2()} << ", len "
       << int{entry.message.length()} << ", port " << entry.port.value_or("<none>") << "}";
}

}  // namespace daw::midi

namespace daw::scheduler::test {

using Sent = midi::RecordingMidiOutputSink::Entry;
using OptionalText = std::optional<std::string>;

// Defaults to a 3-byte message with no port; the note and controller builders all go through here.
inline RuntimeMidiEvent runtime_event(OptionalText clip, double time, std::uint8_t status,
                                      std::uint8_t data1, std::uint8_t data2,
                                      OptionalText port = std::nullopt, std::uint8_t length = 3) {
  RuntimeMidiEvent event;
  event.port = std::move(port);
  event.clip_id = std::move(clip);
  event.time = time;
  event.status = status;
  event.data1 = data1;
  event.data2 = data2;
  event.length = length;
  return event;
}

inline RuntimeMidiEvent on(OptionalText clip, double time, std::uint8_t key,
                           std::uint8_t velocity = 100, std::uint8_t channel = 0,
                           OptionalText port = std::nullopt) {
  // The channel is OR-ed into the low nibble of 0x90, the MIDI note-on status.
  return runtime_event(std::move(clip), time, static_cast<std::uint8_t>(0x90 | channel), key,
                       velocity, std::move(port));
}

inline RuntimeMidiEvent off(OptionalText clip, double time, std::uint8_t key,
                            std::uint8_t channel = 0, OptionalText port = std::nullopt) {
  // Note-off status 0x80 with release velocity 0, the same bytes sent_off expects.
  return runtime_event(std::move(clip), time, static_cast<std::uint8_t>(0x80 | channel), key, 0,
                       std::move(port));
}

inline RuntimeMidiEvent control(OptionalText clip, double time, std::uint8_t controller,
                                std::uint8_t value, std::uint8_t channel = 0,
                                OptionalText port = std::nullopt) {
  // Control change status 0xB0, with the controller number in data1.
  return runtime_event(std::move(clip), time, static_cast<std::uint8_t>(0xB0 | channel), controller,
                       value, std::move(port));
}

inline Sent sent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                 OptionalText port = std::nullopt, std::uint8_t length = 3) {
  // The entry a recording sink should hold, with the same length and port defaults as
  // runtime_event.
  return Sent::short_message(status, data1, data2, length, std::move(port));
}

inline Sent sent_on(std::uint8_t key, std::uint8_t velocity = 100, std::uint8_t channel = 0,
                    OptionalText port = std::nullopt) {
  return sent(static_cast<std::uint8_t>(0x90 | channel), key, velocity, std::move(port));
}

inline Sent sent_off(std::uint8_t key, std::uint8_t channel = 0, OptionalText port = std::nullopt) {
  return sent(static_cast<std::uint8_t>(0x80 | channel), key, 0, std::move(port));
}

inline Sent sent_cc(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0,
                    OptionalText port = std::nullopt) {
  return sent(static_cast<std::uint8_t>(0xB0 | channel), controller, value, std::move(port));
}

// What the sink saw since the last call, then forgets it.
inline std::vector<Sent> take(midi::RecordingMidiOutputSink& sink) {
  // The local vector is filled before clear(), so the caller keeps what was recorded.
  std::vector<Sent> entries = sink.entries();
  sink.clear();
  return entries;
}

}  // namespace daw::scheduler::test

#pragma once

// The playback compiler's output: one note or controller event in musical time, with where it
// goes (a MIDI track's output port or an instrument track's instrument). The engine turns the
// list into sample-timed events for the instrument scheduler and into raw messages for the
// external MIDI outputs.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/midi/midi_message.h"

namespace daw::scheduler {

// The codes are those of the engine's MIDI messages, so an event becomes a message without a
// table. Only these five are produced.
enum class EventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  ControlChange = 3,
  // data1 holds the low byte of the 14-bit value, data2 the value shifted right by 8.
  PitchBend = 4,
  ChannelAftertouch = 5,
};

static_assert(static_cast<std::uint8_t>(EventKind::NoteOn) ==
              static_cast<std::uint8_t>(midi::MidiMessageKind::NoteOn));
static_assert(static_cast<std::uint8_t>(EventKind::NoteOff) ==
              static_cast<std::uint8_t>(midi::MidiMessageKind::NoteOff));
static_assert(static_cast<std::uint8_t>(EventKind::ControlChange) ==
              static_cast<std::uint8_t>(midi::MidiMessageKind::ControlChange));
static_assert(static_cast<std::uint8_t>(EventKind::PitchBend) ==
              static_cast<std::uint8_t>(midi::MidiMessageKind::PitchBend));
static_assert(static_cast<std::uint8_t>(EventKind::ChannelAftertouch) ==
              static_cast<std::uint8_t>(midi::MidiMessageKind::ChannelPressure));

// Order among events at one time: releases first, so that a note ending where the same key
// starts again does not cut the new note; then note-ons; then everything else.
constexpr std::uint8_t kind_rank(std::uint8_t kind_code) {
  if (kind_code == static_cast<std::uint8_t>(EventKind::NoteOff)) return 0;
  if (kind_code == static_cast<std::uint8_t>(EventKind::NoteOn)) return 1;
  return 2;
}
constexpr std::uint8_t kind_rank(EventKind kind) {
  return kind_rank(static_cast<std::uint8_t>(kind));
}
constexpr std::uint8_t kind_rank(midi::MidiMessageKind kind) {
  return kind_rank(static_cast<std::uint8_t>(kind));
}

// A MIDI track playing to an external output.
struct PortTarget {
  std::string track_id;
  // The track's output port; none when the track names none.
  std::optional<std::string> port;
  // The track's MIDI channel, 0..15.
  std::uint8_t channel = 0;
  bool operator==(const PortTarget&) const = default;
};

// An instrument track playing its instrument plug-in.
struct InstrumentTarget {
  std::string track_id;
  // Runtime id of the track's instrument plug-in instance.
  std::uint64_t instrument_id = 0;
  bool operator==(const InstrumentTarget&) const = default;
};

// Where a compiled event goes.
struct EventTarget {
  using Port = PortTarget;
  using Instrument = InstrumentTarget;
  using Value = std::variant<Port, Instrument>;

  EventTarget() = default;
  template <typename T>
  requires std::is_constructible_v<Value, T> EventTarget(T target) : value(std::move(target)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  const Port* port() const { return std::get_if<Port>(&value); }
  const Instrument* instrument() const { return std::get_if<Instrument>(&value); }
  const std::string& track_id() const {
    return std::visit([](const auto& target) -> const std::string& { return target.track_id; },
                      value);
  }

  bool operator==(const EventTarget&) const = default;

  Value value;
};

struct CompiledEvent {
  // The MIDI clip that produced the event; none for events of automation clips.
  std::optional<std::string> clip_id;
  EventTarget target;
  // Quarters from the start of the timeline.
  double time = 0.0;
  EventKind kind = EventKind::NoteOn;
  // The port's channel for notes of MIDI tracks; 0 otherwise.
  std::uint8_t channel = 0;
  // Key or controller number (see EventKind for pitch bend).
  std::uint8_t data1 = 0;
  // Velocity or value; 0 for note-offs.
  std::uint8_t data2 = 0;

  bool operator==(const CompiledEvent&) const = default;
};

// Event order: ascending time, then kind rank. Times that do not compare (NaN) count as equal,
// so the rank decides. Sorts using it must be stable so that equal events keep their order.
constexpr bool compiled_event_before(const CompiledEvent& a, const CompiledEvent& b) {
  if (a.time < b.time) return true;
  if (b.time < a.time) return false;
  return kind_rank(a.kind) < kind_rank(b.kind);
}

inline void sort_compiled_events(std::span<CompiledEvent> events) {
  std::stable_sort(events.begin(), events.end(), compiled_event_before);
}

}  // namespace daw::scheduler

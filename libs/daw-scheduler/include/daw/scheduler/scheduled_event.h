#pragma once

// A compiled event timed in samples: what the instrument scheduler loads. The fields are those
// of CompiledEvent, with the time converted to a timeline sample and a send-ahead delay added.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daw/midi/midi_message.h"
#include "daw/scheduler/compiled_event.h"

namespace daw::scheduler {

struct ScheduledEvent {
  // The MIDI clip that produced the event; none for events of automation clips. The scheduler
  // keeps one list per clip so that a clip edit can replace its events alone.
  std::optional<std::string> clip_id;
  EventTarget target;
  // Timeline sample.
  std::uint64_t time = 0;
  EventKind kind = EventKind::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  // Samples by which the message is sent earlier than `time`, on top of the instrument's
  // latency. The playback compiler leaves it at 0.
  std::uint32_t delay = 0;

  // The message as the compiler wrote it; the scheduler sanitizes it before sending.
  constexpr midi::MidiMessage message() const {
    return {static_cast<midi::MidiMessageKind>(kind), channel, data1, data2};
  }

  // The instrument track the event plays on; null for events addressed to a MIDI output.
  const EventTarget::Instrument* instrument() const { return target.instrument(); }

  bool operator==(const ScheduledEvent&) const = default;
};

// Event order: ascending sample, then kind rank (note-offs, note-ons, everything else). Two
// events at different quarters that land on one sample are thereby ordered by kind.
constexpr bool scheduled_event_before(const ScheduledEvent& a, const ScheduledEvent& b) {
  if (a.time != b.time) return a.time < b.time;
  return kind_rank(a.kind) < kind_rank(b.kind);
}

inline void sort_scheduled_events(std::span<ScheduledEvent> events) {
  std::stable_sort(events.begin(), events.end(), scheduled_event_before);
}

}  // namespace daw::scheduler

#pragma once

// The compile's working form of its events. An event record of the engine carries texts (clip
// id, track id, port) and costs an allocation or two to build and a cache line or more to
// move. While compiling, an event is a 24-byte record that names its clip and target by index
// into tables of the compile; sorting moves only these, and each output record is built once,
// in its final place.
//
// The events come in the order they are made: tracks in document order, per track its notes
// (clip order, note order), then its clip-lane controllers, then its controller automation.
// Every note-on is immediately followed by its own note-off, which is how the sample conversion
// finds the note-on a note-off belongs to; no other event is a note-on or note-off.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/playback/note_events.h"
#include "korvanel/playback/playback_view.h"

namespace korvanel::playback {

struct PendingEvent {
  static constexpr std::uint32_t kNoClip = std::numeric_limits<std::uint32_t>::max();

  double time = 0.0;  // quarters
  std::uint32_t clip = kNoClip;
  std::uint32_t target = 0;
  EventKind kind = EventKind::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

static_assert(sizeof(PendingEvent) == 24);

struct PendingEvents {
  std::vector<PendingEvent> events;
  // Ids of the clips the events came from; they point into the compiled view.
  std::vector<const std::string*> clip_ids;
  std::vector<EventTarget> targets;

  std::uint32_t add_clip(const std::string& id) {
    clip_ids.push_back(&id);
    return static_cast<std::uint32_t>(clip_ids.size() - 1);
  }
  std::uint32_t add_target(EventTarget target) {
    targets.push_back(std::move(target));
    return static_cast<std::uint32_t>(targets.size() - 1);
  }

  std::optional<std::string> clip_id(const PendingEvent& event) const {
    if (event.clip == PendingEvent::kNoClip) return std::nullopt;
    return *clip_ids[event.clip];
  }
  CompiledEvent compiled(const PendingEvent& event) const {
    return CompiledEvent{clip_id(event), targets[event.target], event.time, event.kind,
                         event.channel, event.data1,         event.data2};
  }
};

// The project's events in the order they are made (above).
PendingEvents compile_pending_events(const ProjectPlaybackView& view,
                                     const InstrumentTable& instruments, NoteSource note_source);

}  // namespace korvanel::playback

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

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/fatal.h"
#include "korvanel/playback/note_events.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/track.h"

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

// A table position as a 32-bit index. No project that fits in memory gets near 2^32 - 1 clips
// or tracks that play, but a wrapped index would quietly give events the wrong clip or target.
inline std::uint32_t pending_index(std::size_t position) {
  if (position >= PendingEvent::kNoClip) daw::fatal("playback compile: too many table entries");
  return static_cast<std::uint32_t>(position);
}

struct PendingEvents {
  // The active arrangement; none when the view has none, and then there are no events.
  const project::Arrangement* arrangement = nullptr;
  std::vector<PendingEvent> events;
  // Ids of the clips the events came from; they point into the compiled view.
  std::vector<const std::string*> clip_ids;
  // One target per track that plays, in document order, with that track.
  std::vector<EventTarget> targets;
  std::vector<const project::Track*> target_tracks;

  // The index of a clip's id; consecutive events of one clip share one entry.
  std::uint32_t add_clip(const std::string& id) {
    if (clip_ids.empty() || clip_ids.back() != &id) clip_ids.push_back(&id);
    return pending_index(clip_ids.size() - 1);
  }
  std::uint32_t add_target(const project::Track& track, EventTarget target) {
    targets.push_back(std::move(target));
    target_tracks.push_back(&track);
    return pending_index(targets.size() - 1);
  }

  std::optional<std::string> clip_id(std::uint32_t clip) const {
    if (clip == PendingEvent::kNoClip) return std::nullopt;
    return *clip_ids[clip];
  }
  CompiledEvent compiled(const PendingEvent& event) const {
    return CompiledEvent{clip_id(event.clip), targets[event.target], event.time, event.kind,
                         event.channel,       event.data1,           event.data2};
  }
};

// The project's events in the order they are made (above).
PendingEvents compile_pending_events(const ProjectPlaybackView& view,
                                     const InstrumentTable& instruments, NoteSource note_source);

}  // namespace korvanel::playback

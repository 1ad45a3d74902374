#pragma once

// The compiled events in the order they are made, before sorting: tracks in document order,
// per track its notes (clip order, note order), then its clip-lane controllers, then its
// controller automation. Every note-on is immediately followed by its own note-off, which is
// how the sample conversion finds the note-on a note-off belongs to; no other event is a
// note-on or note-off. compile_project_playback is this sequence, stably sorted.
//
// The events go to a sink as they are made, so that a caller that converts them (to samples,
// to raw messages) never holds the whole compiled list beside its own.

#include <cstddef>
#include <vector>

#include "korvanel/playback/note_events.h"
#include "korvanel/playback/playback_view.h"

namespace korvanel::playback {

class CompiledEventSink {
 public:
  virtual ~CompiledEventSink() = default;
  // About `count` events are coming (the notes; controllers are not counted ahead).
  virtual void reserve(std::size_t count) = 0;
  virtual void add(CompiledEvent event) = 0;
};

void compile_project_playback_unsorted(const ProjectPlaybackView& view,
                                       const InstrumentTable& instruments, NoteSource note_source,
                                       CompiledEventSink& sink);

}  // namespace korvanel::playback

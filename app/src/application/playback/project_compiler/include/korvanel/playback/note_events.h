#pragma once

// The arranged notes and controllers of a project in musical time: one list of compiled
// events, sorted by time, with mute, solo, take lanes and chord follow applied. MIDI tracks
// contribute notes for their output port; instrument tracks with an instrument contribute
// notes and the controller values sampled from their clips' controller lanes and their
// "midiCc" automation. Nothing is reported: what does not qualify is skipped.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "daw/scheduler/compiled_event.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/midi_clip.h"

namespace korvanel::playback {

using daw::scheduler::CompiledEvent;
using daw::scheduler::EventKind;
using daw::scheduler::EventTarget;

// The notes a note source chose for one clip: one of the clip's own lists, or a list the
// source built.
class NoteSelection {
 public:
  NoteSelection(std::span<const project::MidiNote> borrowed) : notes_(borrowed) {}
  NoteSelection(std::vector<project::MidiNote> built) : notes_(std::move(built)) {}

  std::span<const project::MidiNote> notes() const {
    if (const auto* built = std::get_if<std::vector<project::MidiNote>>(&notes_)) return *built;
    return std::get<std::span<const project::MidiNote>>(notes_);
  }

 private:
  std::variant<std::span<const project::MidiNote>, std::vector<project::MidiNote>> notes_;
};

// Chooses the notes a MIDI track's clip plays from its hand-written notes and its rendered
// notes (absent when the clip has none). `context` is the caller's own value, handed back on
// every call.
struct NoteSource {
  using Select = NoteSelection (*)(const void* context, std::span<const project::MidiNote> notes,
                                   const std::optional<std::vector<project::MidiNote>>& rendered);
  Select select = nullptr;
  const void* context = nullptr;
};

// The standard choice: the rendered notes when present and not empty, else the hand-written
// ones.
std::span<const project::MidiNote> select_clip_notes(
    std::span<const project::MidiNote> notes,
    const std::optional<std::vector<project::MidiNote>>& rendered);

// select_clip_notes as a note source.
NoteSource standard_note_source();

// Per note, whether it is the lowest note of its onset (the notes of the clip starting at the
// same beat, counting only notes with 0 <= start < clip_length). Of equal lowest pitches the
// first in list order wins. Bass-mode chord follow remaps only these.
std::vector<bool> mark_lowest_note_per_onset(std::span<const project::MidiNote> notes,
                                             double clip_length);

// The project's note and controller events in musical time, sorted by time, then note-offs
// before note-ons before everything else; equal events keep their order of creation (tracks
// in document order; per track notes, then clip controller lanes, then controller automation).
// A note with a negative or non-finite length is dropped.
std::vector<CompiledEvent> compile_project_playback(const ProjectPlaybackView& view,
                                                    const InstrumentTable& instruments,
                                                    NoteSource note_source);

}  // namespace korvanel::playback

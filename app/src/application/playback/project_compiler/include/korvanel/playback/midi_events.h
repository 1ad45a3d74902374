#pragma once

// The two event lists the engine plays, made from the compiled events: sample-timed events for
// the instrument scheduler, and raw MIDI messages in quarters for the external outputs of MIDI
// tracks (their notes, clip controller lanes and "midiCc" automation).
//
// A note whose note-off would come at or before its note-on (a zero length, or rounding to one
// sample) gets its note-off one sample after the note-on in the scheduled list, and just after
// it in the runtime list, so that sorting can never leave it hanging.

#include <cstdint>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/scheduler/runtime_midi_event.h"
#include "daw/scheduler/scheduled_event.h"
#include "korvanel/playback/note_events.h"
#include "korvanel/playback/playback_view.h"

namespace korvanel::playback {

using daw::scheduler::RuntimeMidiEvent;
using daw::scheduler::ScheduledEvent;

// The compiled events (both target kinds) at their timeline samples, sorted by sample, then
// note-offs before note-ons before everything else. The delay word is 0.
std::vector<ScheduledEvent> compile_scheduled_events(const ProjectPlaybackView& view,
                                                     const daw::TempoMap& tempo_map,
                                                     std::uint32_t sample_rate,
                                                     const InstrumentTable& instruments);

// The note events addressed to MIDI output ports as raw messages, in the same order; events
// for instruments and controller events are dropped.
std::vector<RuntimeMidiEvent> to_runtime_midi_events(std::vector<CompiledEvent> events);

// Everything the MIDI tracks send to their outputs, sorted by time, then by status class
// (note-off, note-on, control change, channel aftertouch, pitch bend).
std::vector<RuntimeMidiEvent> compile_project_for_runtime(const ProjectPlaybackView& view,
                                                          NoteSource note_source);

}  // namespace korvanel::playback

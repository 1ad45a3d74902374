/*
 * Turns the active arrangement into pending events. It first picks the tracks that play as
 * targets. Then, for each target, it appends every sounding note as an adjacent note-on and
 * note-off pair, optionally moved onto the chord at its onset. For instrument tracks it also
 * appends clip-lane controllers and controller automation after the notes. compile_pending_events
 * drives this into one shared PendingEvents, whose clip and target tables the events index into.
 * compile_project_playback then stable-sorts those events by time and kind rank and builds each
 * CompiledEvent once.
 */
#include "korvanel/playback/note_events.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "controller_points.h"
#include "daw/core/huge_pages.h"
#include "korvanel/project/arrangement.h"
#include "pending_events.h"
#include "playing_tracks.h"

namespace korvanel::playback {

namespace {

using daw::scheduler::kind_rank;
using project::AutomationClip;
using project::InstrumentTrack;
using project::MidiClip;
using project::MidiNote;
using project::MidiTrack;
using project::SharedRecord;

// The select function of the standard note source: the context is unused (standard_note_source
// passes null), and the choice is left to select_clip_notes.
NoteSelection select_standard(const void* /*context*/, std::span<const MidiNote> notes,
                              const std::optional<std::vector<MidiNote>>& rendered) {
  return NoteSelection(select_clip_notes(notes, rendered));
}

// Chord-following settings for one track; chords refers to the ChordTrack built once in
// compile_pending_events, so that track must outlive the append calls.
struct ChordFollowing {
  const daw::ChordTrack& chords;
  std::uint8_t scale_root = 0;
  daw::ChordFollow mode = daw::ChordFollow::off;
};

// The note-on and note-off times of a note that plays; none for a note that does not. A
// note-off that would not come after its note-on (a zero length) moves just after it, so that
// sorting keeps the pair in order and the note can never hang.
std::optional<project::NoteTimes> note_times(const MidiClip& clip, const MidiNote& note) {
  // NaN, infinite or negative lengths never sound; a zero length passes and is handled below.
  if (!std::isfinite(note.length_beats) || note.length_beats < 0.0) return std::nullopt;
  std::optional<project::NoteTimes> times = project::sounding_note_times(clip, note);
  // The test also catches a NaN off_beat, since comparisons with NaN are false; for example on 2.0
  // and off 2.0 gives an off at the next double above 2.0.
  if (times && !(times->off_beat > times->on_beat) && !std::isnan(times->on_beat)) {
    times->off_beat = std::nextafter(times->on_beat, std::numeric_limits<double>::infinity());
  }
  return times;
}

void append_clip_notes(const MidiClip& clip, std::span<const MidiNote> notes, std::uint32_t target,
                       std::uint8_t channel, const ChordFollowing& following, PendingEvents& out) {
  // Following needs both a mode and at least one chord; with an empty chord track every pitch is
  // kept.
  const bool follows = following.mode != daw::ChordFollow::off && !following.chords.empty();
  const bool lowest_only = following.mode == daw::ChordFollow::bass;
  // Only bass mode needs to know which note is the lowest of its onset.
  std::vector<bool> lowest;
  // lowest stays empty otherwise, and lowest[i] below is only read when lowest_only is set, so it
  // is never read empty.
  if (follows && lowest_only) lowest = mark_lowest_note_per_onset(notes, clip.length_beats);

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const MidiNote& note = notes[i];
    const std::optional<project::NoteTimes> times = note_times(clip, note);
    if (!times) continue;
    std::uint8_t pitch = note.pitch;
    // In bass mode only the flagged lowest note of each onset is mapped, while the other modes map
    // every note; a note whose onset has no chord keeps its pitch.
    if (follows && (!lowest_only || lowest[i])) {
      if (const std::optional<daw::Chord> chord = following.chords.chord_at(times->on_beat)) {
        pitch = daw::map_pitch_to_chord(pitch, following.scale_root, *chord, following.mode);
      }
    }
    // A clip is registered only for notes that sound, and consecutive notes of one clip reuse one
    // clip-table entry.
    const std::uint32_t clip_index = out.add_clip(clip.id);
    // The note-off is pushed right after its note-on, the pairing the sample conversion relies on;
    // both carry the mapped pitch, so the off releases the pitch that was struck.
    out.events.push_back(PendingEvent{times->on_beat, clip_index, target, EventKind::NoteOn,
                                      channel, pitch, note.velocity});
    out.events.push_back(
        PendingEvent{times->off_beat, clip_index, target, EventKind::NoteOff, channel, pitch, 0});
  }
}

PendingEvent lane_event(std::uint32_t clip, std::uint32_t target, double time,
                        const project::ClipCcLane& lane, std::uint16_t value) {
  // Starts as a control change on channel 0, like the instrument notes, which also use channel 0.
  PendingEvent event{time, clip, target, EventKind::ControlChange, 0, 0, 0};
  switch (lane.message_type) {
    case CcMessageType::PitchBend:
      event.kind = EventKind::PitchBend;
      // Pitch bend is stored as low byte then high byte; for example 8192 (0x2000) gives data1
      // 0x00 and data2 0x20.
      event.data1 = static_cast<std::uint8_t>(value & 0xFF);
      event.data2 = static_cast<std::uint8_t>(value >> 8);
      break;
    case CcMessageType::ChannelAftertouch:
      event.kind = EventKind::ChannelAftertouch;
      event.data1 = static_cast<std::uint8_t>(value & 0x7F);
      break;
    case CcMessageType::Cc:
    default:
      event.data1 = lane.cc_number & 0x7F;
      event.data2 = static_cast<std::uint8_t>(value & 0x7F);
      break;
  }
  return event;
}

// Clip-lane controllers, then controller automation. Where an automation clip owns a
// controller, the lanes' control changes of that controller inside its range are dropped.
void append_instrument_controllers(const project::Arrangement& arrangement,
                                   const InstrumentTrack& track,
                                   std::span<const SharedRecord<MidiClip>> clips,
                                   std::uint32_t target, PendingEvents& out) {
  // Marks where this track's lane events start, so the override pass below touches only them,
  // never the notes or earlier tracks' events.
  const std::size_t lanes_begin = out.events.size();
  sample_clip_lanes(clips, [&](const MidiClip& clip, const project::ClipCcLane& lane, double time,
                               std::uint16_t value) {
    out.events.push_back(lane_event(out.add_clip(clip.id), target, time, lane, value));
  });

  const std::vector<const AutomationClip*> automation =
      project::track_midi_cc_automation_clips(arrangement, track.id);
  if (automation.empty()) return;
  // ranges is indexed by the automation clip number that sample_cc_automation passes below;
  // channel 0 matches the lane events.
  const std::vector<CcOverrideRange> ranges = cc_override_ranges(automation, 0);
  const auto overridden =
      std::remove_if(out.events.begin() + static_cast<std::ptrdiff_t>(lanes_begin),
                     out.events.end(), [&](const PendingEvent& event) {
                       // Only control changes can be overridden; pitch bend and aftertouch lane
                       // events are always kept.
                       return event.kind == EventKind::ControlChange &&
                              cc_overridden(ranges, event.data1, event.time);
                     });
  out.events.erase(overridden, out.events.end());

  // Automation events carry kNoClip, so they compile without a clip id.
  sample_cc_automation(automation, [&](std::size_t clip, double time, std::uint8_t value) {
    out.events.push_back(PendingEvent{time, PendingEvent::kNoClip, target, EventKind::ControlChange,
                                      0, ranges[clip].cc_number,
                                      static_cast<std::uint8_t>(value & 0x7F)});
  });
}

// The targets of the tracks that play, in document order: MIDI tracks not routed "__off__",
// and instrument tracks whose instrument the table holds.
void add_playing_targets(std::span<const project::Track> tracks, const InstrumentTable& instruments,
                         PendingEvents& out) {
  // Computed once over every track, since track_plays needs to know whether any solo exists.
  const bool any_solo = any_track_solo(tracks);
  // Tracks that are neither MIDI nor instrument tracks never become targets, which
  // compile_pending_events relies on.
  for (const project::Track& track : tracks) {
    if (const auto* midi = std::get_if<MidiTrack>(&track)) {
      if (!track_plays(midi->mute, midi->solo, any_solo)) continue;
      // A track routed to kMidiOutputOff gets no target, so none of its notes or controllers are
      // compiled.
      if (midi->midi_output == kMidiOutputOff) continue;
      std::optional<std::string> port;
      // An absent or empty output becomes no port.
      if (midi->midi_output.has_value() && !midi->midi_output->empty()) port = midi->midi_output;
      const auto channel = static_cast<std::uint8_t>(midi->midi_channel & 0x0F);
      out.add_target(track, EventTarget::Port{midi->id, std::move(port), channel});
    } else if (const auto* instrument_track = std::get_if<InstrumentTrack>(&track)) {
      // With an empty table no instrument track can play, so the lookup is skipped.
      if (instruments.empty()) continue;
      const auto instrument = instruments.find(instrument_track->id);
      if (instrument == instruments.end()) continue;
      if (!track_plays(instrument_track->mute, instrument_track->solo, any_solo)) continue;
      out.add_target(track, EventTarget::Instrument{instrument_track->id, instrument->second});
    }
  }
}

// Room for every note of the tracks that play (a custom note source may choose otherwise;
// the list then grows as usual).
std::size_t estimated_note_events(const project::Arrangement& arrangement,
                                  std::span<const project::Track* const> tracks) {
  // Two events per playback note over every clip of each playing track, takes included; the count
  // only sizes the reserve, so a wrong count costs growth or spare room, not correctness.
  std::size_t count = 0;
  for (const project::Track* track : tracks) {
    for (const SharedRecord<MidiClip>& clip :
         project::track_midi_clips(arrangement, project::track_id(*track))) {
      count += 2 * project::playback_notes(*clip).size();
    }
  }
  return count;
}

}  // namespace

std::span<const MidiNote> select_clip_notes(std::span<const MidiNote> notes,
                                            const std::optional<std::vector<MidiNote>>& rendered) {
  // An empty rendered list counts as none, so the clip's own notes are used.
  if (rendered.has_value() && !rendered->empty()) return *rendered;
  return notes;
}

NoteSource standard_note_source() {
  return NoteSource{&select_standard, nullptr};
}

std::vector<bool> mark_lowest_note_per_onset(std::span<const MidiNote> notes, double clip_length) {
  // Notes skipped below stay false.
  std::vector<bool> flags(notes.size(), false);
  // Open addressing over the start beat's bits; an onset keeps the index of its lowest note.
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  struct Slot {
    std::uint64_t start_bits = 0;
    std::size_t index = kEmpty;
  };
  std::size_t capacity = 8;
  // The capacity is the smallest power of two, at least 8, with at least twice as many slots as
  // notes: 5 notes give 16, 4 give 8. The mask wraps positions, and free slots always remain, so
  // probing ends.
  while (capacity / 2 < notes.size())
    capacity *= 2;
  std::vector<Slot> slots(capacity);
  const std::size_t mask = capacity - 1;

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const MidiNote& note = notes[i];
    // Onsets before the clip, at or after its end, or NaN (every comparison false) are never
    // flagged.
    if (!(note.start_beat >= 0.0 && note.start_beat < clip_length)) continue;
    // -0.0 and +0.0 are one onset.
    const double start = note.start_beat == 0.0 ? 0.0 : note.start_beat;
    const auto bits = std::bit_cast<std::uint64_t>(start);
    // A multiplicative mix spreads the high bits, where beats differ, over the low ones.
    std::size_t position = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    // Linear probing runs until it finds the same onset or a free slot.
    while (slots[position].index != kEmpty && slots[position].start_bits != bits) {
      position = (position + 1) & mask;
    }
    Slot& slot = slots[position];
    if (slot.index == kEmpty) {
      slot = Slot{bits, i};
    } else if (note.pitch < notes[slot.index].pitch) {
      slot.index = i;
    }
  }
  // Each occupied slot is one distinct onset and flags exactly one note.
  for (const Slot& slot : slots) {
    if (slot.index != kEmpty) flags[slot.index] = true;
  }
  return flags;
}

PendingEvents compile_pending_events(const ProjectPlaybackView& view,
                                     const InstrumentTable& instruments, NoteSource note_source) {
  PendingEvents out;
  // With no active arrangement the targets and events stay empty, so later stages produce nothing.
  out.arrangement = project::find_active_arrangement(view.arrangements, view.active_arrangement_id);
  if (out.arrangement == nullptr) return out;
  // A source without a select function falls back to the standard one.
  if (note_source.select == nullptr) note_source = standard_note_source();
  add_playing_targets(view.tracks, instruments, out);
  // Targets come first because the estimate counts the notes of their tracks.
  daw::reserve_with_huge_pages(out.events,
                               estimated_note_events(*out.arrangement, out.target_tracks));

  // Built once and shared by reference through every track's ChordFollowing.
  const daw::ChordTrack chords = daw::ChordTrack::from_events(
      std::vector<daw::ChordEvent>(view.chord_events.begin(), view.chord_events.end()));
  for (std::uint32_t target = 0; target < out.targets.size(); ++target) {
    // target_tracks and targets are parallel, so one index names both.
    const project::Track& track = *out.target_tracks[target];
    const std::span<const SharedRecord<MidiClip>> clips =
        project::track_midi_clips(*out.arrangement, project::track_id(track));
    if (const auto* midi = std::get_if<MidiTrack>(&track)) {
      // The channel comes from the port target, already masked to 0..15.
      const std::uint8_t channel = std::get<EventTarget::Port>(out.targets[target].value).channel;
      const ChordFollowing following{chords, view.scale_root, midi->chord_follow};
      for (const SharedRecord<MidiClip>& shared_clip : clips) {
        const MidiClip& clip = *shared_clip;
        // Takes never sound.
        if (project::is_take(clip)) continue;
        // Only MIDI tracks consult the note source; instrument tracks below always use
        // playback_notes.
        const NoteSelection selection =
            note_source.select(note_source.context, clip.notes, clip.rendered_notes);
        append_clip_notes(clip, selection.notes(), target, channel, following, out);
      }
    } else {
      // Every target that is not a MIDI track is an instrument track, because add_playing_targets
      // adds only those two kinds.
      const auto& instrument_track = std::get<InstrumentTrack>(track);
      const ChordFollowing following{chords, view.scale_root, instrument_track.chord_follow};
      for (const SharedRecord<MidiClip>& shared_clip : clips) {
        const MidiClip& clip = *shared_clip;
        if (project::is_take(clip)) continue;
        append_clip_notes(clip, project::playback_notes(clip), target, 0, following, out);
      }
      // Controllers follow all of the track's notes; MIDI tracks get none here.
      append_instrument_controllers(*out.arrangement, instrument_track, clips, target, out);
    }
  }
  return out;
}

std::vector<CompiledEvent> compile_project_playback(const ProjectPlaybackView& view,
                                                    const InstrumentTable& instruments,
                                                    NoteSource note_source) {
  PendingEvents pending = compile_pending_events(view, instruments, note_source);
  // Times that do not compare (NaN) count as equal, as in compiled_event_before.
  std::stable_sort(pending.events.begin(), pending.events.end(),
                   [](const PendingEvent& a, const PendingEvent& b) {
                     // Earlier time comes first, then lower kind rank; with a NaN time both tests
                     // fail and the rank decides, while the stable sort keeps creation order for
                     // full ties.
                     if (a.time < b.time) return true;
                     if (b.time < a.time) return false;
                     return kind_rank(a.kind) < kind_rank(b.kind);
                   });
  std::vector<CompiledEvent> events;
  daw::reserve_with_huge_pages(events, pending.events.size());
  // Each output record is built once, in sorted order, from the clip and target tables.
  for (const PendingEvent& event : pending.events)
    events.push_back(pending.compiled(event));
  return events;
}

}  // namespace korvanel::playback
